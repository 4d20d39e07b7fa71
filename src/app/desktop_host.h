#pragma once
// The program's side of the window shell: the decisions the GTK module asks
// for (see shell_module.h), made with the plain parts of this folder.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "app/navigation_policy.h"
#include "app/shell_module.h"
#include "app/tray_menu.h"
#include "app/wake.h"

namespace orvo::app {

class DesktopHost final : public ShellHost {
public:
    // `links`: where the tray's Help and Feedback entries lead (the
    // configuration's addresses; its defaults when not given).
    explicit DesktopHost(std::uint16_t port, TrayLinks links = default_tray_links());
    // Over another packaged copy of the interface than the built-in one.
    DesktopHost(std::uint16_t port, const ShellAssetDescriptor& assets, TrayLinks links = default_tray_links());

    void log(ShellLog level, std::string_view message) override;
    std::uint16_t port() const override { return port_; }
    std::string interface_url() const override;
    std::string window_icon() const override { return std::string(context_.window_icon); }
    std::string_view window_icon_png() const override { return context_.window_icon_png; }
    std::string bridge_token() const override { return token_; }
    void set_download_dir(std::optional<std::string> xdg_download_dir) override;
    std::optional<ShellGeometry> saved_state(std::string_view label) override;
    void save_state(std::string_view label, double width, double height,
                    std::optional<std::pair<double, double>> position) override;
    BridgeAnswer bridge_call(std::string_view message_json, std::string_view label, std::string_view page_uri) override;
    NavigationAnswer navigation(std::string_view label, std::string_view url, bool new_window) override;
    bool admit_external_open(std::string_view url) override;
    TraySetup tray() override;
    MenuAnswer menu_event(std::string_view id) override;
    std::optional<std::pair<std::string, std::string>> main_window_hidden() override;
    void quit() override;
    void resumed() override { wake_.resumed(); }
    void app_scheme_request(std::string method, std::string uri, std::string content_type, std::string body,
                            std::function<void(AppSchemeAnswer)> done) override;
    AppSchemeAnswer packaged_interface_request(std::string_view uri) override;
    std::optional<std::string> packaged_interface_url() override;
    bool local_server_answers() override;

private:
    NavigationAnswer produced_file_navigation(std::string_view id);

    ApplicationContext context_;
    std::uint16_t port_;
    TrayLinks links_;
    bool keeps_running_told_ = false;
    std::string token_;
    std::mutex mutex_;
    std::optional<std::string> xdg_download_dir_;
    ExternalOpenGate gate_;
    ResumeReconnect wake_;
};

// The single-instance name: the package identifier, with a digest of the
// data directory added when it is not the default one.
std::string instance_app_id();

}  // namespace orvo::app
