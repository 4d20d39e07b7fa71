#pragma once
// A paired phone's text messages through KDE Connect's daemon on the session
// bus (org.kde.kdeconnect): the phone found among its devices, messages sent
// with the phone's SMS plugin, conversations read from it. What the phone
// sends is the outside world's: message texts are as the phone gave them.
//
//   auto phone = platform::sms_phone();
//   if (phone) (void)platform::send_phone_sms(*phone, "+15551234567", "Hello!");
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace orvo::platform {

struct PhoneMessage {
    std::int64_t thread = 0;  // the conversation
    std::int32_t id = 0;      // the phone's id of the message
    std::vector<std::string> addresses;  // the other party's
    std::int64_t date_ms = 0;  // Unix time in milliseconds
    bool from_me = false;
    std::string body;
    std::vector<std::string> attachments;  // their media types
};

struct Phone {
    std::string id;    // KDE Connect's device id
    std::string name;  // as the phone calls itself
};

enum class PhoneFault : std::uint8_t {
    absent,    // no session bus, or no KDE Connect daemon on it
    no_phone,  // no paired phone with text messages is reachable
    failed,
};
struct PhoneError {
    PhoneFault kind = PhoneFault::failed;
    std::string message;
};

// The first reachable paired device whose SMS plugin is loaded.
std::expected<Phone, PhoneError> sms_phone();
std::expected<void, PhoneError> send_phone_sms(const Phone& phone, const std::string& address, const std::string& text);
// The latest message of each conversation the phone has.
std::expected<std::vector<PhoneMessage>, PhoneError> phone_conversations(const Phone& phone);
// Up to `count` of the newest messages of conversation `thread`, as the
// phone sends them within `wait`.
std::expected<std::vector<PhoneMessage>, PhoneError> phone_thread(const Phone& phone, std::int64_t thread, int count,
                                                                  std::chrono::milliseconds wait);

}  // namespace orvo::platform
