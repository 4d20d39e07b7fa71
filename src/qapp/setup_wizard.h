#pragma once
// The setup wizard of a package: the "setup" member of plugin.json and of
// manifest.json. A wizard is a title, a description and steps of four
// kinds, told by the step's member "kind" (anywhere among its members, or
// first in the array form).
//
// The same record reads from text and bytes, is written inside plugin.json
// and is handed to the interface as a JSON value (setup_wizard_json).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_record.h"

namespace orvo::qapp {

// One input of a form or credentials step.
struct ArtifactSetupField {
    std::string key;
    std::string label;
    std::optional<std::string> default_value;  // "default"
    std::optional<std::string> placeholder;
    std::optional<std::uint64_t> max_length;   // "maxLength"
    std::optional<std::string> help;
    std::string input_type;                    // "inputType": "textarea", "password", anything else
    bool required = false;
    bool operator==(const ArtifactSetupField&) const = default;
};

struct SetupFormStep {
    std::string title;
    std::string description;
    std::vector<ArtifactSetupField> fields;
    bool operator==(const SetupFormStep&) const = default;
};

// Runs `command` with `args` ("{{key}}" replaced by the entered values).
struct SetupGenerateStep {
    std::string title;
    std::string description;
    std::string command;
    std::vector<std::string> args;
    std::string output_format;  // "outputFormat"
    std::string button_label;   // "buttonLabel"
    bool operator==(const SetupGenerateStep&) const = default;
};

// Sends the user to an outside page.
struct SetupExternalStep {
    std::string title;
    std::string description;
    std::string url;
    std::string url_label;  // "urlLabel"
    std::vector<std::string> instructions;
    bool operator==(const SetupExternalStep&) const = default;
};

// Inputs saved as the package's configuration when the step is finished.
struct SetupCredentialsStep {
    std::string title;
    std::string description;
    std::vector<ArtifactSetupField> fields;
    std::optional<std::string> verify_command;  // "verifyCommand", kept as read
    bool operator==(const SetupCredentialsStep&) const = default;
};

// Alternatives in the order of their "kind" names: form, generate,
// external, credentials.
using ArtifactSetupStep = std::variant<SetupFormStep, SetupGenerateStep, SetupExternalStep, SetupCredentialsStep>;

struct ArtifactSetup {
    std::string title;
    std::string description;
    std::vector<ArtifactSetupStep> steps;  // required, may be empty
    bool operator==(const ArtifactSetup&) const = default;
};

const core::JsonRecord<ArtifactSetupField>& json_record(core::JsonTag<ArtifactSetupField>);
const core::JsonRecord<SetupFormStep>& json_record(core::JsonTag<SetupFormStep>);
const core::JsonRecord<SetupGenerateStep>& json_record(core::JsonTag<SetupGenerateStep>);
const core::JsonRecord<SetupExternalStep>& json_record(core::JsonTag<SetupExternalStep>);
const core::JsonRecord<SetupCredentialsStep>& json_record(core::JsonTag<SetupCredentialsStep>);
const core::JsonTaggedEnum<ArtifactSetupStep>& json_tagged(core::JsonTag<ArtifactSetupStep>);
const core::JsonRecord<ArtifactSetup>& json_record(core::JsonTag<ArtifactSetup>);

// The wizard as the interface gets it: the members the writer writes, with
// the same omissions (object members in byte order of their keys).
nlohmann::json setup_wizard_json(const ArtifactSetup& setup);

}  // namespace orvo::qapp
