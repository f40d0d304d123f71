/*
 * Turns a TOML text into a checked list of images, or into one error text that mostly names the
 * line at fault. ReadCampaignFile reads and parses the file and checks the top level, then hands
 * each table to ReadImage, which fills one CampaignImage. Both stop at the first fault. An empty
 * error text means success throughout, and images read before a fault stay in the result, so a
 * caller has to look at error before using images.
 */
#include "cli/CampaignFile.h"

#include <toml++/toml.h>

#include <set>

#include "platform/FileAccess.h"
#include "transfer/FirmwareImage.h"

namespace plinvar {

namespace {

std::string LineOf(const toml::node& node) {
    return "line " + std::to_string(node.source().begin.line);
}

// One [[image]] table, or the reason it is not one.
std::string ReadImage(const toml::table& table, const std::string& folder, CampaignImage& image) {
    // The transparent std::less<> lets count take the key's string view without building a string
    // for each lookup.
    static const std::set<std::string, std::less<>> kKeys = {"file", "sha256", "model", "models",
                                                             "expect_version"};
    // Comes before the checks for required keys, so a misspelt "sha265" is reported as an unknown
    // key and not as a missing sha256.
    for (const auto& [key, value] : table) {
        if (kKeys.count(key.str()) == 0) {
            return LineOf(value) + ": unknown key \"" + std::string(key.str()) +
                   "\" (an image takes file, sha256, model or models, expect_version)";
        }
    }
    // Empty both when the key is absent and when its value is not a text, so file = 5 gets the
    // same message as no file at all.
    const auto file = table["file"].value<std::string>();
    if (!file || file->empty()) {
        return LineOf(table) + ": an image needs file = \"NAME\"";
    }
    // With the campaign file in "lists", "a.bin" becomes "lists/a.bin", while "/fw/a.bin" stays as
    // it is.
    image.path = file->front() == '/' || folder.empty() ? *file : folder + "/" + *file;
    const auto sha256 = table["sha256"].value<std::string>();
    const auto digest = sha256 ? Sha256From(*sha256) : std::nullopt;
    if (!digest) {
        return LineOf(table) + ": image " + *file +
               " needs sha256 = \"...\" (64 hexadecimal digits)";
    }
    image.sha256 = *digest;
    // Equal means both keys or neither, and exactly one is wanted.
    if (table.contains("model") == table.contains("models")) {
        return LineOf(table) + ": image " + *file + " needs model = \"...\" or models = [...]";
    }
    if (const auto one = table["model"].value<std::string>()) {
        image.models.push_back(*one);
    } else if (const toml::array* many = table["models"].as_array(); many && !many->empty()) {
        for (const toml::node& model : *many) {
            const auto text = model.value<std::string>();
            if (!text) {
                return LineOf(model) + ": a model is a text in quotes";
            }
            image.models.push_back(*text);
        }
    } else {
        // Reached when model is not a text, or when models is not a list or is an empty one.
        return LineOf(table) + ": image " + *file + ": model is a text, models a list of texts";
    }
    // Presence is tested apart from the type, so expect_version = 2.0 without quotes is refused
    // instead of passing for a key left out.
    if (table.contains("expect_version")) {
        const auto expect = table["expect_version"].value<std::string>();
        if (!expect) {
            return LineOf(table) + ": expect_version is a text in quotes";
        }
        image.expectVersion = *expect;
    }
    return {};
}

}  // namespace

CampaignFile ReadCampaignFile(const std::string& path) {
    CampaignFile campaign;
    const PrivateFileRead read = ReadTrustedFile(path);
    if (!read.ok) {
        campaign.error = read.error;
        return campaign;
    }
    toml::table root;
    try {
        root = toml::parse(read.content, path);
    } catch (const toml::parse_error& error) {
        campaign.error = "line " + std::to_string(error.source().begin.line) + ": " +
                         std::string(error.description());
        return campaign;
    }
    for (const auto& [key, value] : root) {
        if (key.str() != "image") {
            campaign.error = LineOf(value) + ": unknown key \"" + std::string(key.str()) +
                             "\" (a campaign file holds [[image]] tables)";
            return campaign;
        }
    }
    // Null when the key is missing, and also for a single [image] table, which is a table and not
    // an array.
    const toml::array* images = root["image"].as_array();
    if (images == nullptr || images->empty()) {
        campaign.error = "no [[image]] table";
        return campaign;
    }
    // A path without a slash gives an empty folder, and ReadImage then leaves the image names as
    // written, relative to the working directory.
    const std::string folder =
        path.find('/') == std::string::npos ? std::string() : path.substr(0, path.rfind('/'));
    for (const toml::node& node : *images) {
        const toml::table* table = node.as_table();
        // An array written inline, such as image = [1], can hold things that are not tables.
        if (table == nullptr) {
            campaign.error = LineOf(node) + ": image is a table ([[image]])";
            return campaign;
        }
        CampaignImage image;
        if (std::string error = ReadImage(*table, folder, image); !error.empty()) {
            campaign.error = std::move(error);
            return campaign;
        }
        campaign.images.push_back(std::move(image));
    }
    return campaign;
}

}  // namespace plinvar
