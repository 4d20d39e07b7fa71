#include "qapp/plugins/plugin_dependency.h"

namespace orvo::qapp {

const core::JsonRecord<PluginDependency>& json_record(core::JsonTag<PluginDependency>) {
    using R = PluginDependency;
    static const core::JsonRecord<R> record("PluginDependency", {
                                                                    core::json_required("name", &R::name),
                                                                    core::json_field("version", &R::version),
                                                                    core::json_field("optional", &R::optional),
                                                                });
    return record;
}

}  // namespace orvo::qapp
