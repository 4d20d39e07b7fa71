/*
 * Runs small IMAP and SMTP servers inside the test process. LoopbackAcceptor owns the listening
 * socket and a thread, which calls a server's session for one connection after another. The
 * session reads and writes through a Peer, so the protocol code is the same for plain and TLS
 * sockets; IMAP input is first assembled by read_command, while SMTP is handled line by line.
 * Login state and the selected mailbox live in one session, whereas mailboxes, tokens and recorded
 * traffic are shared with the test's thread and guarded by mutex_.
 */
#include "support/fake_mail_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "core/encoding.h"

namespace orvo::test {

namespace {

// Returns a listening socket that the caller must close, and writes the port it got to `port`.
// Throws when the socket can't be made, bound or listened on, closing the descriptor first.
int listen_loopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Zero-initialising leaves sin_port at 0, which asks the kernel for any free port, so tests
    // running side by side don't fight over one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen");
    }
    // The port is known only after bind, so it is read back from the socket, in network byte
    // order.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Buffered reads of one connection.
struct Peer {
    // Borrowed: LoopbackAcceptor closes it once the session has returned.
    int fd;
    // Bytes received but not yet consumed. One read may bring more than was asked for, and the
    // surplus waits here for the next line() or bytes().
    std::string buffer;
    SSL* ssl = nullptr;  // after STARTTLS

    // Runs while fd is still open, because the Peer is a local of session and the acceptor closes
    // the socket afterwards.
    ~Peer() {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
    }

    // The TLS handshake as the server, on the connection as it stands.
    bool start_tls(SSL_CTX* ctx) {
        // Stored in the member before the handshake, so that the destructor frees it even when
        // SSL_accept fails.
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        return SSL_accept(ssl) == 1;
    }

    // Appends what a single read delivers, up to 4096 bytes. False means ten seconds of silence, a
    // closed connection or an error; callers treat all three as the end of the connection.
    bool fill() {
        char chunk[4096];
        // Bytes OpenSSL has already decrypted no longer make the socket readable, so polling with
        // some pending could wait out the timeout for data that is already here.
        if (!ssl || SSL_pending(ssl) == 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return false;
        }
        const auto n = ssl ? SSL_read(ssl, chunk, sizeof chunk) : ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    // Takes the next line off the buffer without its CRLF: "A1 NOOP\r\nA2" returns "A1 NOOP" and
    // leaves "A2" for later. An unfinished line at the end of the connection gives nullopt.
    std::optional<std::string> line() {
        while (buffer.find("\r\n") == std::string::npos)
            if (!fill()) return std::nullopt;
        const auto end = buffer.find("\r\n");
        std::string out = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        return out;
    }
    // Takes exactly n bytes, CRLFs included, which is what a literal spanning several lines needs.
    // Zero returns an empty string without touching the socket.
    std::optional<std::string> bytes(std::size_t n) {
        while (buffer.size() < n)
            if (!fill()) return std::nullopt;
        std::string out = buffer.substr(0, n);
        buffer.erase(0, n);
        return out;
    }
    // Loops because a write may take only part of the text. A failed write is dropped without
    // notice, and the session finds out at its next read. Empty text writes nothing.
    void send(const std::string& text) const {
        std::size_t off = 0;
        while (off < text.size()) {
            // MSG_NOSIGNAL turns a plain write to a closed connection into an error return instead
            // of a SIGPIPE, which would by default end the test process.
            const auto n = ssl ? SSL_write(ssl, text.data() + off, static_cast<int>(text.size() - off))
                               : ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }
};

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, hence the cast for bytes above 127
    // where char is signed.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// An empty needle is found in every string, so a search for "" matches each message.
bool contains_nocase(const std::string& hay, const std::string& needle) {
    return upper(hay).find(upper(needle)) != std::string::npos;
}

// Writes an IMAP quoted string, with a backslash before quotes and backslashes: a"b becomes
// "a\"b". This is the inverse of the unescaping in read_command.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The count is in bytes and covers only what follows the CRLF: "hi" becomes {2}, CRLF, hi.
std::string literal(const std::string& s) { return "{" + std::to_string(s.size()) + "}\r\n" + s; }

// One command: its raw text and its arguments (quoted strings and literals
// decoded, parenthesised groups kept whole).
struct Command {
    std::string raw;
    std::vector<std::string> words;
};

// Reads one whole command, which spans several lines when it has literals: each literal ends a
// line, and the loop goes on with the line after its data. `current` therefore lives outside the
// loop, so a word can continue across lines. Returns nullopt when the connection ends midway.
std::optional<Command> read_command(Peer& peer) {
    Command c;
    std::string current;
    // Tells an empty word from no word. The argument "" sets it while `current` stays empty, so
    // the argument is kept, whereas a run of spaces adds nothing.
    bool have = false;
    while (true) {
        auto line = peer.line();
        if (!line) return std::nullopt;
        c.raw += *line;
        std::size_t i = 0;
        const std::string& l = *line;
        bool literal_next = false;
        std::size_t literal_size = 0;
        while (i < l.size()) {
            const char ch = l[i];
            if (ch == ' ') {
                if (have) c.words.push_back(current);
                current.clear();
                have = false;
                ++i;
            } else if (ch == '"') {
                ++i;
                while (i < l.size() && l[i] != '"') {
                    // Skips the backslash so that the character after it is taken literally, even
                    // a quote that would otherwise end the string.
                    if (l[i] == '\\' && i + 1 < l.size()) ++i;
                    current += l[i++];
                }
                ++i;
                have = true;
            } else if (ch == '(') {
                // The first pass always consumes the opening parenthesis, which is why the test
                // comes last. In "(a (b) c)" the depth goes 1, 2, 1, 0, and the group stays one
                // word with its spaces and parentheses. An unclosed group runs to the end of the
                // line.
                int depth = 0;
                do {
                    if (l[i] == '(') ++depth;
                    if (l[i] == ')') --depth;
                    current += l[i++];
                } while (i < l.size() && depth > 0);
                have = true;
            } else if (ch == '{' && l.back() == '}' && l.find('{', i) == l.rfind('{')) {
                // Only the last brace of a line that ends in '}' announces a literal. For "A1
                // LOGIN {5}", i is 9 and the size 12, so one character from index 10 is taken:
                // "5".
                literal_size = std::stoul(l.substr(i + 1, l.size() - i - 2));
                literal_next = true;
                break;
            } else {
                current += ch;
                ++i;
                have = true;
            }
        }
        // No literal announced means the line completes the command; its last word has no space
        // after it and must be added here.
        if (!literal_next) {
            if (have) c.words.push_back(current);
            return c;
        }
        // The client holds back the literal's bytes until it sees this. Without it both sides
        // would wait until fill times out.
        peer.send("+ go ahead\r\n");
        auto data = peer.bytes(literal_size);
        if (!data) return std::nullopt;
        c.raw += "{" + std::to_string(literal_size) + "}" + *data;
        // Not yet pushed as a word: the rest of the line follows the data, and its first space or
        // its end closes the word.
        current += *data;
        have = true;
    }
}

// Expands an IMAP sequence set, with "*" standing for `count`: "1,3:*" with a count of 5 gives 1,
// 3, 4, 5. Duplicates stay, and a range running downwards gives nothing. Numbers aren't checked
// against `count`, so callers must do that; a part that isn't a number makes std::stoul throw,
// which session answers with BAD.
std::vector<std::uint32_t> number_set(const std::string& set, std::size_t count) {
    std::vector<std::uint32_t> out;
    std::size_t pos = 0;
    // The last part sets pos to size + 1, which ends the loop. An empty set still passes once, and
    // its empty part makes std::stoul throw.
    while (pos <= set.size()) {
        auto end = set.find(',', pos);
        if (end == std::string::npos) end = set.size();
        const std::string part = set.substr(pos, end - pos);
        const auto colon = part.find(':');
        const auto at = [&](const std::string& s) { return s == "*" ? count : std::stoul(s); };
        if (colon == std::string::npos) {
            out.push_back(static_cast<std::uint32_t>(at(part)));
        } else {
            for (auto n = at(part.substr(0, colon)); n <= at(part.substr(colon + 1)); ++n)
                out.push_back(static_cast<std::uint32_t>(n));
        }
        pos = end + 1;
    }
    return out;
}

// One search key from words[i...]; advances i.
bool search_match(const std::vector<std::string>& w, std::size_t& i, const FakeMail& m) {
    // Using at() makes a key without its argument throw, so session replies BAD instead of reading
    // past the words.
    const std::string key = upper(w.at(i++));
    if (key == "ALL") return true;
    if (key == "UNSEEN") return !m.seen;
    if (key == "SEEN") return m.seen;
    if (key == "SUBJECT") return contains_nocase(m.subject, w.at(i++));
    if (key == "FROM") return contains_nocase(m.from, w.at(i++));
    if (key == "OR") {
        // Both sides are evaluated before the ||. Short-circuiting would leave i in front of the
        // second key, and the caller would then read that key as a further condition.
        const bool a = search_match(w, i, m);
        const bool b = search_match(w, i, m);
        return a || b;
    }
    throw std::runtime_error("bad search key " + key);
}

// A SASL exchange's next client line: the initial response when the
// command carried one, else what follows the server's go-ahead
// (`go_ahead`). "" when the connection ends.
std::string sasl_response(Peer& peer, const std::string& initial, const std::string& go_ahead) {
    // An empty `initial` counts as none, so the client is prompted and its next line is taken.
    if (!initial.empty()) return initial;
    peer.send(go_ahead);
    return peer.line().value_or("");
}

}  // namespace

// Splits at each \x01 and picks out the fields by prefix, so their order doesn't matter.
// "user=ann^Aauth=Bearer t1^A^A" yields the parts "user=ann", "auth=Bearer t1", "" and "". Returns
// both fields or neither.
BearerMessage read_bearer_message(const std::string& decoded) {
    // XOAUTH2: user=U ^A auth=Bearer T ^A ^A; OAUTHBEARER: n,a=U, ^A ... auth=Bearer T ^A ^A
    BearerMessage out;
    std::size_t from = 0;
    std::vector<std::string> parts;
    while (from <= decoded.size()) {
        const auto at = decoded.find('\x01', from);
        parts.push_back(decoded.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
    // The closing pair of separators shows up as two empty parts at the end; a message cut short
    // lacks them and is rejected.
    if (parts.size() < 3 || !parts.back().empty() || !parts[parts.size() - 2].empty()) return {};
    for (const auto& p : parts) {
        if (p.starts_with("user=")) out.user = p.substr(5);
        // "n,a=ann," has 8 characters, so 3 are taken from index 4: the prefix and the trailing
        // comma go.
        if (p.starts_with("n,a=") && p.ends_with(",")) out.user = p.substr(4, p.size() - 5);
        if (p.starts_with("auth=Bearer ")) out.token = p.substr(12);
    }
    if (out.user.empty() || out.token.empty()) return {};
    return out;
}

// The thread starts last, when listener_ and port_ are already set, so port() is valid as soon as
// the constructor returns.
LoopbackAcceptor::LoopbackAcceptor(std::function<void(int fd, const std::atomic<bool>& stop)> session) {
    listener_ = listen_loopback(port_);
    thread_ = std::thread([this, session = std::move(session)] {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The short timeout lets the loop notice stop_ about every 100 ms; a blocking accept
            // would keep the destructor waiting for a client that may not come.
            if (::poll(&p, 1, 100) <= 0) continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            // Runs on this thread, so a second client waits in the listen backlog until the first
            // session returns.
            session(fd, stop_);
            ::close(fd);
        }
    });
}

LoopbackAcceptor::~LoopbackAcceptor() {
    // The flag also ends a running session, but only between commands, so the join may have to
    // wait for a pending read to time out. The listener is closed after the join because the
    // thread polls it until then.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

// acceptor_ is the last member, so everything session uses is already constructed when the thread
// starts.
FakeImapServer::FakeImapServer(std::string user, std::string password)
    : user_(std::move(user)),
      password_(std::move(password)),
      acceptor_([this](int fd, const std::atomic<bool>& stop) { session(fd, stop); }) {}

FakeImapServer::~FakeImapServer() = default;

// May be called while the server runs: a session takes its own shared_ptr to the context under the
// lock, so replacing tls_ can't free a context that is in the middle of a handshake.
std::string FakeImapServer::offer_starttls() {
    std::lock_guard lock(mutex_);
    cert_ = std::make_unique<SelfSignedCert>();
    tls_.reset(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_use_certificate(tls_.get(), cert_->cert);
    SSL_CTX_use_PrivateKey(tls_.get(), cert_->key);
    return cert_->pem;
}

// A non-empty token switches bearer sign-in on, in the capability list as well; an empty one
// switches it off again.
void FakeImapServer::accept_token(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}

std::vector<BearerMessage> FakeImapServer::bearer_logins() const {
    std::lock_guard lock(mutex_);
    return bearer_logins_;
}

void FakeImapServer::add(const std::string& mailbox, FakeMail mail) {
    std::lock_guard lock(mutex_);
    boxes_[mailbox].push_back(std::move(mail));
}

void FakeImapServer::add_mailbox(const std::string& mailbox) {
    std::lock_guard lock(mutex_);
    // operator[] creates an empty mailbox and leaves an existing one with its messages.
    boxes_[mailbox];
}

// Returns a copy, so the test can inspect it while a session changes the original. An unknown name
// looks the same as an empty mailbox.
std::vector<FakeMail> FakeImapServer::mailbox(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = boxes_.find(name);
    return it == boxes_.end() ? std::vector<FakeMail>{} : it->second;
}

std::vector<std::string> FakeImapServer::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

// Each entry starts with the command's tag and verb, and is added under the same lock as its entry
// in commands().
std::vector<std::vector<std::string>> FakeImapServer::arguments() const {
    std::lock_guard lock(mutex_);
    return arguments_;
}

// The order of the branches is the access rule. Those above the logged_in test work before
// sign-in, LIST and SELECT need a login, and those below the `selected` test need a mailbox too.
// Most branches only fill `out`, which is sent at the bottom.
void FakeImapServer::session(int fd, const std::atomic<bool>& stop) {
    Peer peer{fd, {}};
    peer.send("* OK fake IMAP ready\r\n");
    bool logged_in = false;
    std::string selected;
    while (!stop) {
        auto c = read_command(peer);
        // A command needs a tag and a verb; a line with fewer words ends the connection.
        if (!c || c->words.size() < 2) return;
        if (upper(c->words[1]) == "AUTHENTICATE" && c->words.size() > 3) {
            c->raw = c->words[0] + " AUTHENTICATE " + c->words[2] + " ...";  // the token stays out of the record
            c->words.resize(3);
        }
        {
            std::lock_guard lock(mutex_);
            // Recorded before any reply goes out, so a test whose client has its answer finds the
            // command here.
            commands_.push_back(c->raw);
            arguments_.push_back(c->words);
        }
        const std::string tag = c->words[0];
        const std::string verb = upper(c->words[1]);
        const std::vector<std::string> args(c->words.begin() + 2, c->words.end());
        std::string out;
        try {
            std::shared_ptr<SSL_CTX> tls;
            std::string token;
            {
                // Copied so that the handshake and the wait for a client's response run without
                // the lock; holding it would block the test's calls meanwhile.
                std::lock_guard lock(mutex_);
                tls = tls_;
                token = token_;
            }
            if (verb == "CAPABILITY") {
                out = "* CAPABILITY IMAP4rev1";
                if (tls && !peer.ssl) out += " STARTTLS";
                if (!token.empty()) out += " AUTH=XOAUTH2 AUTH=OAUTHBEARER";
                out += "\r\n" + tag + " OK done\r\n";
            } else if (verb == "STARTTLS" && tls && !peer.ssl) {
                // Must go out unencrypted and before start_tls, because the client begins its
                // handshake only after reading it.
                peer.send(tag + " OK begin TLS\r\n");
                if (!peer.start_tls(tls.get())) return;
                // The reply has been sent already, so the common send at the bottom is skipped.
                continue;
            } else if (verb == "AUTHENTICATE" && !args.empty() && !token.empty()) {
                const std::string mech = upper(args[0]);
                const std::string b64 = sasl_response(peer, args.size() > 1 ? args[1] : "", "+ \r\n");
                // Undecodable base64 becomes "", which reads as an empty message. It is recorded
                // like any other attempt, so failed sign-ins appear in bearer_logins() too.
                const BearerMessage m = read_bearer_message(core::decode_base64(b64).value_or(""));
                {
                    std::lock_guard lock(mutex_);
                    bearer_logins_.push_back(m);
                }
                logged_in = (mech == "XOAUTH2" || mech == "OAUTHBEARER") && m.user == user_ && m.token == token;
                out = tag + (logged_in ? " OK signed in\r\n" : " NO [AUTHENTICATIONFAILED] Invalid token\r\n");
            } else if (verb == "LOGOUT") {
                peer.send("* BYE logging out\r\n" + tag + " OK done\r\n");
                return;
            } else if (verb == "LOGIN") {
                // Assigned rather than only set, so a failed LOGIN also ends an earlier login on
                // this connection.
                logged_in = args.size() == 2 && args[0] == user_ && args[1] == password_;
                out = tag + (logged_in ? " OK logged in\r\n" : " NO [AUTHENTICATIONFAILED] Invalid credentials\r\n");
            } else if (!logged_in) {
                out = tag + " BAD not authenticated\r\n";
            } else if (verb == "LIST") {
                std::lock_guard lock(mutex_);
                for (const auto& [name, mails] : boxes_) out += "* LIST (\\HasNoChildren) \"/\" " + quoted(name) + "\r\n";
                out += tag + " OK done\r\n";
            } else if (verb == "SELECT" && args.size() == 1) {
                std::lock_guard lock(mutex_);
                auto it = boxes_.find(args[0]);
                if (it == boxes_.end()) {
                    out = tag + " NO Mailbox doesn't exist: " + args[0] + "\r\n";
                    // A failed SELECT leaves no mailbox selected, even if one was before, so a
                    // following SEARCH or FETCH gets BAD.
                    selected.clear();
                } else {
                    selected = args[0];
                    out = "* " + std::to_string(it->second.size()) + " EXISTS\r\n* 0 RECENT\r\n" + tag +
                          " OK [READ-WRITE] selected\r\n";
                }
            } else if (selected.empty()) {
                out = tag + " BAD no mailbox selected\r\n";
            } else if (verb == "SEARCH") {
                std::size_t start = 0;
                // Steps over CHARSET and its value; in "CHARSET UTF-8 SUBJECT x" the keys start at
                // index 2.
                if (args.size() >= 2 && upper(args[0]) == "CHARSET") start = 2;
                std::lock_guard lock(mutex_);
                const auto& mails = boxes_[selected];
                out = "* SEARCH";
                for (std::size_t n = 0; n < mails.size(); ++n) {
                    std::size_t i = start;
                    // Keys are joined by AND. search_match stands left of the && so that it runs,
                    // and advances i, even after a key has failed; otherwise the loop would never
                    // end.
                    bool all = true;
                    while (i < args.size()) all = search_match(args, i, mails[n]) && all;
                    // IMAP numbers messages from 1, so mails[0] is reported as 1.
                    if (all) out += " " + std::to_string(n + 1);
                }
                out += "\r\n" + tag + " OK done\r\n";
            } else if (verb == "FETCH" && args.size() == 2) {
                std::lock_guard lock(mutex_);
                const auto& mails = boxes_[selected];
                for (auto n : number_set(args[0], mails.size())) {
                    // Numbers outside the mailbox are skipped, not refused: 1:5 on three messages
                    // returns three.
                    if (n == 0 || n > mails.size()) continue;
                    const FakeMail& m = mails[n - 1];
                    // m.headers brings its own line ends, so the final CRLF forms the blank line
                    // that closes the header block.
                    const std::string head = "From: " + m.from + "\r\nSubject: " + m.subject + "\r\nDate: " + m.date +
                                             "\r\n" + m.headers + "\r\n";
                    // The reply has this fixed form whichever items args[1] asks for, and fetching
                    // leaves `seen` alone; only STORE changes it.
                    out += "* " + std::to_string(n) + " FETCH (FLAGS (" + (m.seen ? "\\Seen" : "") +
                           ") BODY[HEADER.FIELDS (FROM SUBJECT DATE)] " + literal(head) + " BODY[TEXT] " +
                           literal(m.body) + ")\r\n";
                }
                out += tag + " OK done\r\n";
            } else if (verb == "STORE" && args.size() == 3) {
                std::lock_guard lock(mutex_);
                auto& mails = boxes_[selected];
                const bool seen_flag = args[2].find("\\Seen") != std::string::npos;
                const std::string change = upper(args[1]);
                for (auto n : number_set(args[0], mails.size())) {
                    if (n == 0 || n > mails.size()) continue;
                    // The prefix test also accepts +FLAGS.SILENT. Adding or removing other flags
                    // leaves `seen` as it is, while plain FLAGS replaces the set and so clears
                    // `seen` when \Seen isn't listed.
                    if (change.starts_with("+FLAGS")) mails[n - 1].seen = mails[n - 1].seen || seen_flag;
                    else if (change.starts_with("-FLAGS")) mails[n - 1].seen = mails[n - 1].seen && !seen_flag;
                    else mails[n - 1].seen = seen_flag;
                }
                out = tag + " OK done\r\n";
            } else {
                out = tag + " BAD unknown command\r\n";
            }
        } catch (const std::exception& e) {
            // Replaces whatever part of a reply was built, so the client gets a single BAD line
            // and the connection goes on.
            out = tag + " BAD " + e.what() + "\r\n";
        }
        peer.send(out);
    }
}

FakeSmtpServer::FakeSmtpServer(std::string user, std::string password)
    : user_(std::move(user)),
      password_(std::move(password)),
      acceptor_([this](int fd, const std::atomic<bool>& stop) { session(fd, stop); }) {}

FakeSmtpServer::~FakeSmtpServer() = default;

void FakeSmtpServer::accept_token(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}

std::vector<SentMail> FakeSmtpServer::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::string> FakeSmtpServer::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

// Replies to each line at once, except during DATA, when lines are collected up to the final dot.
// AUTH isn't required before MAIL; a message sent without it has an empty `auth`.
void FakeSmtpServer::session(int fd, const std::atomic<bool>& stop) {
    Peer peer{fd, {}};
    peer.send("220 fake ESMTP\r\n");
    // Lives as long as the connection, so the user from AUTH is stored with every message that
    // follows.
    SentMail mail;
    // Takes what lies between the first '<' and the last '>', ignoring parameters after it. Both
    // "<>" and a line without brackets give "".
    const auto address = [](const std::string& line) {
        const auto a = line.find('<'), b = line.rfind('>');
        return a == std::string::npos || b == std::string::npos || b < a ? std::string() : line.substr(a + 1, b - a - 1);
    };
    const auto check_auth = [&](const std::string& b64) {
        auto plain = core::decode_base64(b64);
        if (!plain) return false;
        // authzid \0 user \0 password
        const auto first = plain->find('\0');
        // For "\0ann\0pw" the separators are at 0 and 4, so the user is the 3 characters from
        // index 1 and the password starts at 5. Anything before the first one is ignored.
        const auto second = first == std::string::npos ? std::string::npos : plain->find('\0', first + 1);
        if (second == std::string::npos) return false;
        mail.auth = plain->substr(first + 1, second - first - 1);
        return mail.auth == user_ && plain->substr(second + 1) == password_;
    };
    while (!stop) {
        auto line = peer.line();
        if (!line) return;
        {
            std::lock_guard lock(mutex_);
            // The argument of such a line is left out of the record. A response on a line of its
            // own is read by sasl_response and doesn't pass through here.
            commands_.push_back(line->starts_with("AUTH") ? std::string("AUTH ...") : *line);
        }
        const std::string verb = upper(line->substr(0, line->find(' ')));
        std::string token;
        {
            std::lock_guard lock(mutex_);
            token = token_;
        }
        if (verb == "EHLO" || verb == "HELO") {
            // A hyphen after the code says more lines follow; the space in the last one ends the
            // reply.
            peer.send(token.empty() ? "250-fake\r\n250-AUTH PLAIN\r\n250 8BITMIME\r\n"
                                    : "250-fake\r\n250-AUTH PLAIN XOAUTH2 OAUTHBEARER\r\n250 8BITMIME\r\n");
        } else if (verb == "AUTH") {
            // AUTH mechanism [initial response]
            const auto space = line->find(' ', 5);
            // In "AUTH PLAIN xyz" the mechanism starts at 5 and the next space is at 10, which
            // leaves "PLAIN".
            const std::string mech = upper(line->substr(5, space == std::string::npos ? std::string::npos : space - 5));
            const std::string b64 = sasl_response(peer, space == std::string::npos ? "" : line->substr(space + 1), "334 \r\n");
            bool ok = false;
            if (mech == "PLAIN") {
                ok = check_auth(b64);
            } else if (!token.empty() && (mech == "XOAUTH2" || mech == "OAUTHBEARER")) {
                const BearerMessage m = read_bearer_message(core::decode_base64(b64).value_or(""));
                mail.auth = m.user;
                ok = m.user == user_ && m.token == token;
            }
            peer.send(ok ? "235 authenticated\r\n" : "535 authentication failed\r\n");
        } else if (verb == "MAIL") {
            mail.mail_from = address(*line);
            // Each MAIL starts a new envelope; without this, recipients of the previous message
            // would carry over.
            mail.rcpt_to.clear();
            peer.send("250 OK\r\n");
        } else if (verb == "RCPT") {
            mail.rcpt_to.push_back(address(*line));
            peer.send("250 OK\r\n");
        } else if (verb == "DATA") {
            peer.send("354 go ahead\r\n");
            std::string data;
            while (true) {
                auto l = peer.line();
                if (!l) return;
                if (*l == ".") break;
                // Undoes SMTP dot-stuffing, so "..x" becomes ".x", and restores the CRLF that
                // line() removed.
                data += (l->starts_with("..") ? l->substr(1) : *l) + "\r\n";
            }
            mail.data = data;
            {
                std::lock_guard lock(mutex_);
                // Stored before the 250 goes out, so once the client reports success the message
                // is in sent(). A connection lost during DATA stores nothing.
                sent_.push_back(mail);
            }
            peer.send("250 queued\r\n");
        } else if (verb == "QUIT") {
            peer.send("221 bye\r\n");
            return;
        } else if (verb == "RSET" || verb == "NOOP") {
            peer.send("250 OK\r\n");
        } else {
            peer.send("502 unknown\r\n");
        }
    }
}

}  // namespace orvo::test
