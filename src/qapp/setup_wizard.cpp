/*
 * Ties the wizard's structs to their JSON members: each json_record overload is picked by its tag
 * type and returns a table of member names and fields, and json_tagged maps the step kinds to the
 * variant. The tables are function-local statics, built at first use and shared by later calls, so
 * the returned references stay valid. setup_wizard_json uses the same tables by writing the text
 * and parsing it back.
 */
#include "qapp/setup_wizard.h"

#include <nlohmann/json.hpp>

namespace orvo::qapp {

namespace {

// maxLength is read with the expectation "usize".
core::JsonStatus read_max_length(core::JsonReader& r, std::optional<std::uint64_t>& out) {
    // Three outcomes: a read error is passed on, a null clears the field, and anything else is
    // left for the integer read below.
    auto null = r.take_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) {
        out.reset();
        return {};
    }
    // emplace puts a zero in the optional for the reader to fill. After a failed read the optional
    // therefore still holds a value, and only the returned status tells of the failure.
    return r.read_integer(out.emplace(), "usize");
}

}  // namespace

const core::JsonRecord<ArtifactSetupField>& json_record(core::JsonTag<ArtifactSetupField>) {
    using R = ArtifactSetupField;
    // inputType and required are plain values marked omit_empty; the std::optional members carry
    // no such mark. Changing a mark alters what is written in plugin.json as well as what the
    // interface gets.
    static const core::JsonRecord<R> record("ArtifactSetupField", {
        core::json_required("key", &R::key),
        core::json_required("label", &R::label),
        core::json_field("default", &R::default_value),
        core::json_field("placeholder", &R::placeholder),
        core::json_field("maxLength", &R::max_length).read_with(read_max_length),
        core::json_field("help", &R::help),
        core::json_field("inputType", &R::input_type).omit_empty(),
        core::json_field("required", &R::required).omit_empty(),
    });
    return record;
}

const core::JsonRecord<SetupFormStep>& json_record(core::JsonTag<SetupFormStep>) {
    using R = SetupFormStep;
    // The member "kind" has no row in this table or the other step tables, since json_tagged names
    // it for all four.
    static const auto record = core::JsonRecord<R>::variant("ArtifactSetupStep::Form", {
        core::json_required("title", &R::title),
        core::json_field("description", &R::description).omit_empty(),
        core::json_required("fields", &R::fields),
    });
    return record;
}

const core::JsonRecord<SetupGenerateStep>& json_record(core::JsonTag<SetupGenerateStep>) {
    using R = SetupGenerateStep;
    // args is not marked omit_empty, unlike description, outputFormat and buttonLabel.
    static const auto record = core::JsonRecord<R>::variant("ArtifactSetupStep::Generate", {
        core::json_required("title", &R::title),
        core::json_field("description", &R::description).omit_empty(),
        core::json_required("command", &R::command),
        core::json_field("args", &R::args),
        core::json_field("outputFormat", &R::output_format).omit_empty(),
        core::json_field("buttonLabel", &R::button_label).omit_empty(),
    });
    return record;
}

const core::JsonRecord<SetupExternalStep>& json_record(core::JsonTag<SetupExternalStep>) {
    using R = SetupExternalStep;
    static const auto record = core::JsonRecord<R>::variant("ArtifactSetupStep::External", {
        core::json_required("title", &R::title),
        core::json_field("description", &R::description).omit_empty(),
        core::json_required("url", &R::url),
        core::json_required("urlLabel", &R::url_label),
        core::json_field("instructions", &R::instructions).omit_empty(),
    });
    return record;
}

const core::JsonRecord<SetupCredentialsStep>& json_record(core::JsonTag<SetupCredentialsStep>) {
    using R = SetupCredentialsStep;
    // The fields use the same ArtifactSetupField table as those of a form step, so a change there
    // affects both.
    static const auto record = core::JsonRecord<R>::variant("ArtifactSetupStep::Credentials", {
        core::json_required("title", &R::title),
        core::json_field("description", &R::description).omit_empty(),
        core::json_required("fields", &R::fields),
        core::json_field("verifyCommand", &R::verify_command),
    });
    return record;
}

const core::JsonTaggedEnum<ArtifactSetupStep>& json_tagged(core::JsonTag<ArtifactSetupStep>) {
    // The names must follow the order of the variant's alternatives: "generate" is second, as is
    // SetupGenerateStep. A new kind needs its name and its alternative at the same position.
    static const core::JsonTaggedEnum<ArtifactSetupStep> e("ArtifactSetupStep", "kind",
                                                           {"form", "generate", "external", "credentials"});
    return e;
}

const core::JsonRecord<ArtifactSetup>& json_record(core::JsonTag<ArtifactSetup>) {
    using R = ArtifactSetup;
    static const core::JsonRecord<R> record("ArtifactSetup", {
        core::json_field("title", &R::title).omit_empty(),
        core::json_field("description", &R::description).omit_empty(),
        core::json_required("steps", &R::steps),
    });
    return record;
}

nlohmann::json setup_wizard_json(const ArtifactSetup& setup) {
    // The writer never fails and always writes valid JSON.
    return nlohmann::json::parse(core::write_json(setup));
}

}  // namespace orvo::qapp
