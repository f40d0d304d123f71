/*
 * Turns a text naming a device model into a rule and picks the image whose rule a device meets.
 * ParseModelRule sorts the text into object id or pattern and stores ids with a leading dot, so
 * that ModelMatches can compare plain prefixes. ChooseImageForModel runs ModelMatches over the
 * entries in list order and reports a conflict when two matches lead to different uploads. Nothing
 * here keeps state, but the returned choice points into the caller's vector, which must outlive it
 * unchanged.
 */
#include "run/ModelRule.h"

#include <algorithm>
#include <cstdint>

namespace plinvar {

namespace {

bool IsObjectIdText(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

char FoldCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whole-text match with `*` and `?`, linear in practice: the last star is revisited only.
bool GlobMatches(std::string_view pattern, std::string_view text) {
    // On a mismatch the last star takes one more character and matching resumes behind it. With
    // "*b" on "abb", the star grows to "a" and the first "b" matches, but text remains, so the
    // star grows to "ab" and the second "b" ends the match.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t starText = 0;
    while (t < text.size()) {
        // Tested before the literal comparison, or a star in the text would use up the pattern's
        // star as an ordinary character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            starText = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(text[t]))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace

namespace {

// "\"TEXT\" is not an object id (WHY)", built in steps: an optimising build misreads the one
// expression's copies as overlapping.
std::string NotAnObjectId(std::string_view text, const char* why) {
    std::string error = "\"";
    error += text;
    error += "\" is not an object id (";
    error += why;
    error += ")";
    return error;
}

}  // namespace

std::optional<ModelRule> ParseModelRule(std::string_view text, std::string& error) {
    if (text.empty()) {
        error = "a model is empty";
        return std::nullopt;
    }
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        error = "a model holds a control character";
        return std::nullopt;
    }
    if (!IsObjectIdText(text)) {
        return ModelRule{ModelRule::Kind::DescriptionPattern, std::string(text)};
    }
    std::string_view parts = text.front() == '.' ? text.substr(1) : text;
    std::string canonical;
    std::size_t start = 0;
    int count = 0;
    for (;;) {
        // The ten-digit limit comes before the conversion, so stoull cannot overflow: 4294967295
        // passes, 4294967296 is refused. A trailing dot leaves an empty last part, which is
        // refused too.
        const std::size_t end = std::min(parts.find('.', start), parts.size());
        const std::string_view part = parts.substr(start, end - start);
        // Sub-identifiers are 32-bit numbers (RFC 2578); leading zeros would never match.
        if (part.empty() || part.size() > 10 || (part.size() > 1 && part.front() == '0') ||
            std::stoull(std::string(part)) > UINT32_MAX) {
            error = NotAnObjectId(text, "numbers joined by single dots");
            return std::nullopt;
        }
        canonical += '.';
        canonical += part;
        ++count;
        if (end == parts.size()) {
            break;
        }
        start = end + 1;
    }
    if (count < 2) {
        error = NotAnObjectId(text, "at least two numbers");
        return std::nullopt;
    }
    return ModelRule{ModelRule::Kind::ObjectIdPrefix, canonical};
}

bool ModelMatches(const ModelRule& rule, const DeviceModel& model) {
    switch (rule.kind) {
        case ModelRule::Kind::ObjectIdPrefix: {
            const std::string& id = model.objectId;
            // The dot required after the prefix keeps the match on whole numbers: ".1.3" covers
            // ".1.3" and ".1.3.6" but not ".1.30".
            return !id.empty() && id.starts_with(rule.text) &&
                   (id.size() == rule.text.size() || id[rule.text.size()] == '.');
        }
        case ModelRule::Kind::DescriptionPattern:
            return !model.description.empty() && GlobMatches(rule.text, model.description);
    }
    return false;
}

bool SameModel(const ModelRule& a, const ModelRule& b) {
    // Equal sizes are checked first because std::equal reads as many characters from b as a has.
    return a.kind == b.kind && a.text.size() == b.text.size() &&
           std::equal(a.text.begin(), a.text.end(), b.text.begin(),
                      [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

ModelChoice ChooseImageForModel(const std::vector<ImageForModel>& images,
                                const DeviceModel& model) {
    ModelChoice choice;
    if (!model.Known()) {
        choice.result = ModelChoice::Result::NoModel;
        return choice;
    }
    for (const ImageForModel& entry : images) {
        if (!ModelMatches(entry.model, model)) {
            continue;
        }
        // Later matches are compared with the first one. Two image objects with the same hash and
        // expected version count as one image, so the loop goes on; an image set against a null
        // one is a conflict.
        if (choice.image == nullptr) {
            choice.image = &entry;
            choice.result = ModelChoice::Result::Chosen;
        } else if (entry.image != choice.image->image &&
                   (entry.image == nullptr || choice.image->image == nullptr ||
                    entry.image->sha256 != choice.image->image->sha256 ||
                    entry.expectVersion != choice.image->expectVersion)) {
            choice.other = &entry;
            choice.result = ModelChoice::Result::SeveralMatch;
            return choice;
        }
    }
    return choice;
}

}  // namespace plinvar
