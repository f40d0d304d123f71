#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace plinvar {

class StopSignal;

// Whether a person can be asked between waves: the answer comes from the terminal at `input`
// and the question goes to the terminal `err`.
bool CanAskBetweenWaves(int input, std::FILE* err);

// Shows `results` and asks whether the next wave starts; a line starting with y or Y says
// yes, anything else (an empty line, the end of input) no. None when `stop` is raised first.
std::optional<bool> AskForNextWave(const std::string& results, int nextWave, int input,
                                   std::FILE* err, const StopSignal& stop);

}  // namespace plinvar
