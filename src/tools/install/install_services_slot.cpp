#include "tools/install/install_services_slot.h"

#include <set>

#include "tools/install/code_dispatch.h"

namespace orvo::tools {

namespace {

class SlotCodeInstaller : public CodeInstaller {
public:
    explicit SlotCodeInstaller(std::shared_ptr<const InstallServicesSlot> slot) : slot_(std::move(slot)) {}

    std::string install(std::string_view code) override {
        auto services = slot_ ? slot_->get() : nullptr;
        if (!services) return "install requires the running app (no installer configured).";
        return install_code_reply(*services, services->events, code, CodeSource::tool).text;
    }

private:
    std::shared_ptr<const InstallServicesSlot> slot_;
};

}  // namespace

std::shared_ptr<CodeInstaller> make_code_installer(std::shared_ptr<const InstallServicesSlot> slot) {
    return std::make_shared<SlotCodeInstaller>(std::move(slot));
}

CascadeResult cascade_with_slot(const InstallServicesSlot* slot, const std::vector<DepRef>& refs) {
    auto services = slot ? slot->get() : nullptr;
    if (!services) {
        CascadeResult none;
        for (const auto& r : refs)
            none.results.push_back(
                {.status = DepStatus::unresolvable, .detail = "installs are not available yet", .dep = r});
        return none;
    }
    std::set<std::string> seen;
    return start_dependency_cascade(*services, refs, seen);
}

}  // namespace orvo::tools
