/*
 * Asks the desktop portal over D-Bus for one shared monitor and a PipeWire connection to read it.
 * Open runs five steps in a fixed order on a private session-bus connection: connect, create a
 * session, select sources, start, and open the PipeWire remote. Each later step uses what an
 * earlier one stored in State, such as the sender name, the session path, the node and the fd.
 * Every portal request waits for its Response signal by iterating State's own GMainContext, which
 * is the thread default during Open. After Open, WatchForClose runs a thread on that same context
 * to catch the session's Closed signal, and also listens for the bus closing; either one calls the
 * handler at most once. Destroying State stops that thread, then closes the session, the bus and
 * the fd.
 */
#include "platform/wayland/ScreenCastPortal.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// Used as bit flags and values of the ScreenCast interface: kCursorEmbedded is tested as a bit of
// AvailableCursorModes, and it is also sent as cursor_mode.
constexpr uint32_t kMonitor = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kPersistUntilRevoked = 2;

// Deleters that let unique_ptr drop GLib references and errors on every return path.
struct UnrefVariant {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, UnrefVariant>;
struct UnrefObject {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct UnrefContext {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
struct FreeError {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, FreeError>;

// Takes ownership of `error` and frees it. A null error gives "unknown error", so callers may pass
// whatever the failed call left behind.
std::string MessageOf(GError* error) {
    ErrorPtr owned(error);
    return owned ? owned->message : "unknown error";
}

// Makes `context` the calling thread's default while it lives: signal subscriptions made
// meanwhile are dispatched in it.
class ContextScope {
  public:
    // Push and pop must happen on the same thread and nest, which is why this lives only on a
    // stack.
    explicit ContextScope(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
    }
    ~ContextScope() { g_main_context_pop_thread_default(context_); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

  private:
    GMainContext* context_;
};

// A signal subscription on a connection, undone when it goes.
class Subscription {
  public:
    // Matches only signals sent by the portal's bus name on `path`. GDBus calls `callback` in the
    // thread-default context that was current when this was made.
    Subscription(GDBusConnection* bus, const char* interface, const char* member,
                 const std::string& path, GDBusSignalCallback callback, void* data)
        : bus_(bus),
          id_(g_dbus_connection_signal_subscribe(bus, kPortal, interface, member, path.c_str(),
                                                 nullptr, G_DBUS_SIGNAL_FLAGS_NONE, callback, data,
                                                 nullptr)) {}
    ~Subscription() { g_dbus_connection_signal_unsubscribe(bus_, id_); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

  private:
    GDBusConnection* bus_;
    guint id_;
};

// Reads only the first line. A missing file gives an empty token, which SelectSources treats as
// having no token.
std::string ReadToken(const std::string& file) {
    std::ifstream in(file);
    std::string token;
    std::getline(in, token);
    return token;
}

// Written beside and renamed over, so a crash never leaves half a token; readable by the user
// alone, as it stands for a permission.
void WriteToken(const std::string& file, const std::string& token) {
    const size_t slash = file.rfind('/');
    if (slash != std::string::npos) {
        const std::string dir = file.substr(0, slash);
        for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1))
            mkdir(dir.substr(0, at).c_str(), 0700);
        mkdir(dir.c_str(), 0700);
    }
    const std::string temporary = file + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // When the file cannot be opened, nothing is written and any earlier token stays in place.
    if (fd < 0) return;
    const std::string line = token + "\n";
    const bool written = write(fd, line.data(), line.size()) == ssize_t(line.size());
    // Renames only when both the write and the close succeeded, so the old token is replaced by a
    // complete one or not at all.
    if (close(fd) == 0 && written) rename(temporary.c_str(), file.c_str());
}

}  // namespace

// The portal session and everything it needs. It is owned by ScreenCastPortal and is filled in
// step by step during Open.
struct ScreenCastPortal::State {
    ScreenCastSettings settings;
    // Created with State. Request's waits and the watch thread both iterate it, but never at the
    // same time, because the watch thread starts only after Open.
    std::unique_ptr<GMainContext, UnrefContext> context{g_main_context_new()};
    std::unique_ptr<GDBusConnection, UnrefObject> bus;
    // For example, ":1.42" becomes "1_42". This is the form the portal puts into Request object
    // paths.
    std::string sender;  // the unique name without ':' and with '.' as '_'
    // Counts requests so that each one gets its own handle_token and path.
    int requests = 0;
    std::string session;
    uint32_t node = 0;
    int width = 0, height = 0;
    bool cursorEmbedded = false;
    // Owned here: -1 until OpenRemote succeeds, then closed by the destructor.
    int fd = -1;

    std::function<void()> onClosed;
    // Two sources, the Closed signal and the bus closing, may both fire; this flag lets only the
    // first one through.
    std::atomic<bool> closedSaid{false};
    std::atomic<bool> stopWatch{false};
    std::thread watch;

    // Order matters. The watch thread is stopped first (the wakeup ends its blocking iteration so
    // it sees stopWatch), and the "closed" handler is disconnected before the bus closes, so
    // neither can reach this State after it is gone.
    ~State() {
        stopWatch = true;
        g_main_context_wakeup(context.get());
        if (watch.joinable()) watch.join();
        if (bus) g_signal_handlers_disconnect_by_data(bus.get(), this);
        if (bus && !session.empty()) {
            // Gives the portal 2 s to end the session; any failure is ignored.
            g_dbus_connection_call_sync(bus.get(), kPortal, session.c_str(),
                                        "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        }
        if (bus) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
        if (fd >= 0) close(fd);
    }

    Expected<bool> Connect();
    Expected<VariantPtr> Property(const char* name);
    Expected<VariantPtr> Request(const char* method, GVariant* leadingArgs,
                                 GVariantBuilder* options);
    Expected<bool> CreateSession();
    Expected<bool> SelectSources();
    Expected<bool> Start();
    Expected<bool> OpenRemote();
    void SayClosed();
};

namespace {

Failure Refusal(const std::string& reason) {
    return Failure{"share the screen", reason};
}

}  // namespace

Expected<bool> ScreenCastPortal::State::Connect() {
    GError* error = nullptr;
    // The call allocates the address string, which is freed once the connection is made.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return Refusal("no session bus: " + MessageOf(error));
    // A private connection: closing it ends the portal's session with it.
    bus.reset(g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    g_free(address);
    if (!bus) return Refusal("cannot reach the session bus: " + MessageOf(error));
    // Keeps GLib from ending the process when the bus closes; WatchForClose reports it through
    // onClosed instead.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    // The unique name's leading ':' is dropped here, and its dots are changed on the next lines.
    std::string unique = g_dbus_connection_get_unique_name(bus.get());
    sender = unique.substr(1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return true;
}

// Reads one ScreenCast property through Properties.Get, waiting 5 s at most, and returns the value
// unwrapped from its (v). Any failure here is reported as there being no portal.
Expected<VariantPtr> ScreenCastPortal::State::Property(const char* name) {
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kScreenCast, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, &error));
    if (!reply) return Refusal("no ScreenCast portal on the session bus: " + MessageOf(error));
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return VariantPtr(value);
}

// Calls a portal method that answers through a Request object's Response signal, and waits for
// the answer: its results, or why there are none.
Expected<VariantPtr> ScreenCastPortal::State::Request(const char* method, GVariant* leadingArgs,
                                                      GVariantBuilder* options) {
    // `code` starts at 2 so that an unanswered request is never taken as success.
    struct Answer {
        bool done = false;
        uint32_t code = 2;
        VariantPtr results;
    } answer;
    // For example, the third request on sender "1_42" uses token "deskcast3" and listens on
    // ".../desktop/request/1_42/deskcast3".
    const std::string token = "deskcast" + std::to_string(++requests);
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    const std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    // Subscribed before the call, so that the answer cannot come first.
    Subscription response(
        bus.get(), "org.freedesktop.portal.Request", "Response", path,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
            // Runs inside g_main_context_iteration below, on this thread, while `answer` is still
            // in scope.
            auto* a = static_cast<Answer*>(data);
            GVariant* results = nullptr;
            g_variant_get(parameters, "(u@a{sv})", &a->code, &results);
            a->results.reset(results);
            a->done = true;
        },
        &answer);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_TUPLE);
    // Flattens `leadingArgs` into the call's tuple and appends the options last. For example, (o)
    // plus a{sv} gives (oa{sv}). `leadingArgs` may be floating, so it is sunk and then
    // unreferenced to free it.
    if (leadingArgs) {
        GVariantIter iter;
        g_variant_iter_init(&iter, leadingArgs);
        while (GVariant* child = g_variant_iter_next_value(&iter)) {
            g_variant_builder_add_value(&args, child);
            g_variant_unref(child);
        }
        g_variant_unref(g_variant_ref_sink(leadingArgs));
    }
    g_variant_builder_add_value(&args, g_variant_builder_end(options));
    GError* error = nullptr;
    // The reply carries only the Request handle; the results arrive later in the Response signal.
    // The call waits 10 s at most.
    VariantPtr handle(g_dbus_connection_call_sync(
        bus.get(), kPortal, kPortalPath, kScreenCast, method, g_variant_builder_end(&args),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error));
    if (!handle) return Refusal(std::string(method) + " failed: " + MessageOf(error));

    bool late = false;
    // The timer is attached to State's context so that it can wake the blocking loop below; when
    // it fires it sets `late`.
    GSource* timer = g_timeout_source_new(guint(settings.answerTimeoutMs));
    g_source_set_callback(
        timer, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; },
        &late, nullptr);
    g_source_attach(timer, context.get());
    while (!answer.done && !late) g_main_context_iteration(context.get(), TRUE);
    // Destroyed whether or not it fired, so it never fires after `late` has gone out of scope.
    g_source_destroy(timer);
    g_source_unref(timer);
    if (!answer.done) return Refusal(std::string("no answer to ") + method + " from the portal");
    // Response code 0 is success and 1 is a refusal by the user; any other code is reported as the
    // portal ending the request.
    if (answer.code == 1) return Refusal("the share dialog was refused or closed");
    if (answer.code != 0)
        return Refusal(std::string("the portal ended ") + method + " (the compositor refused)");
    return std::move(answer.results);
}

Expected<bool> ScreenCastPortal::State::CreateSession() {
    // A fixed session token is enough, because each connection opens only one session.
    auto version = Property("version");  // says plainly when there is no portal at all
    if (!version) return version.error();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string("deskcast"));
    auto results = Request("CreateSession", nullptr, &options);
    if (!results) return results.error();
    const gchar* handle = nullptr;
    // The handle is accepted either as a string or as an object path.
    if (!g_variant_lookup(results->get(), "session_handle", "&s", &handle) &&
        !g_variant_lookup(results->get(), "session_handle", "&o", &handle))
        return Refusal("the portal made no session");
    session = handle;
    return true;
}

Expected<bool> ScreenCastPortal::State::SelectSources() {
    auto cursorModes = Property("AvailableCursorModes");
    if (!cursorModes) return cursorModes.error();
    auto version = Property("version");
    if (!version) return version.error();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kMonitor));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    // The embedded cursor is asked for only when the portal offers it, and the choice is kept for
    // cursorEmbedded().
    cursorEmbedded = (g_variant_get_uint32(cursorModes->get()) & kCursorEmbedded) != 0;
    if (cursorEmbedded)
        g_variant_builder_add(&options, "{sv}", "cursor_mode",
                              g_variant_new_uint32(kCursorEmbedded));
    // Persistence is asked for only from version 4 and only with a token file. A saved token is
    // sent so that an earlier choice can be restored.
    if (g_variant_get_uint32(version->get()) >= 4 && !settings.tokenFile.empty()) {
        g_variant_builder_add(&options, "{sv}", "persist_mode",
                              g_variant_new_uint32(kPersistUntilRevoked));
        const std::string token = ReadToken(settings.tokenFile);
        if (!token.empty())
            g_variant_builder_add(&options, "{sv}", "restore_token",
                                  g_variant_new_string(token.c_str()));
    }
    // The session path goes in as the leading (o) argument.
    auto results = Request("SelectSources", g_variant_new("(o)", session.c_str()), &options);
    if (!results) return results.error();
    return true;
}

Expected<bool> ScreenCastPortal::State::Start() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // An empty string is passed as the parent window.
    auto results = Request("Start", g_variant_new("(os)", session.c_str(), ""), &options);
    if (!results) return results.error();
    const gchar* token = nullptr;
    // Any token the portal returns replaces the saved one.
    if (!settings.tokenFile.empty() &&
        g_variant_lookup(results->get(), "restore_token", "&s", &token))
        WriteToken(settings.tokenFile, token);
    VariantPtr streams(
        g_variant_lookup_value(results->get(), "streams", G_VARIANT_TYPE("a(ua{sv})")));
    if (!streams || g_variant_n_children(streams.get()) == 0)
        return Refusal("the portal shared no monitor");
    GVariant* properties = nullptr;
    // Only the first stream is used, since SelectSources asked for a single monitor.
    g_variant_get_child(streams.get(), 0, "(u@a{sv})", &node, &properties);
    VariantPtr owned(properties);
    // If the portal sends no size, width and height stay 0.
    g_variant_lookup(properties, "size", "(ii)", &width, &height);
    return true;
}

Expected<bool> ScreenCastPortal::State::OpenRemote() {
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    // The fd comes out of band in a GUnixFDList, and the reply's (h) is its index in that list.
    VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
        bus.get(), kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", session.c_str(), nullptr), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &fds, nullptr, &error));
    std::unique_ptr<GUnixFDList, UnrefObject> list(fds);
    if (!reply) return Refusal("cannot open the PipeWire remote: " + MessageOf(error));
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    // g_unix_fd_list_get returns a duplicate, so `fd` belongs to State; the list's own copy closes
    // when `list` goes.
    fd = list ? g_unix_fd_list_get(list.get(), index, &error) : -1;
    if (fd < 0) return Refusal("the portal gave no PipeWire remote: " + MessageOf(error));
    return true;
}

void ScreenCastPortal::State::SayClosed() {
    // May be called from the watch thread or wherever GDBus emits "closed"; the exchange lets only
    // the first caller run onClosed.
    if (!closedSaid.exchange(true) && onClosed) onClosed();
}

Expected<std::unique_ptr<ScreenCastPortal>> ScreenCastPortal::Open(
    const ScreenCastSettings& settings) {
    auto state = std::make_unique<State>();
    state->settings = settings;
    // Covers every step, so Request's subscriptions and timers dispatch in the context that it
    // iterates.
    ContextScope scope(state->context.get());
    for (auto step : {&State::Connect, &State::CreateSession, &State::SelectSources, &State::Start,
                      &State::OpenRemote}) {
        auto done = ((*state).*step)();
        // Returning early destroys `state`, and its destructor closes any session that was already
        // made.
        if (!done) return done.error();
    }
    return std::unique_ptr<ScreenCastPortal>(new ScreenCastPortal(std::move(state)));
}

ScreenCastPortal::ScreenCastPortal(std::unique_ptr<State> state) : state_(std::move(state)) {}

ScreenCastPortal::~ScreenCastPortal() = default;

int ScreenCastPortal::pipeWireFd() const {
    return state_->fd;
}

uint32_t ScreenCastPortal::nodeId() const {
    return state_->node;
}

int ScreenCastPortal::width() const {
    return state_->width;
}

int ScreenCastPortal::height() const {
    return state_->height;
}

bool ScreenCastPortal::cursorEmbedded() const {
    return state_->cursorEmbedded;
}

// Meant to be called after Open. `s` outlives the thread because ~State joins it before anything
// else.
void ScreenCastPortal::WatchForClose(std::function<void()> onClosed) {
    State& s = *state_;
    s.onClosed = std::move(onClosed);
    // The bus going away ends the session as surely as the portal closing it.
    g_signal_connect(s.bus.get(), "closed",
                     G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                         static_cast<State*>(data)->SayClosed();
                     }),
                     &s);
    // The thread makes the context its default so that the Closed subscription dispatches into the
    // loop below, which runs until ~State sets stopWatch and wakes it.
    s.watch = std::thread([&s] {
        ContextScope scope(s.context.get());
        Subscription closed(
            s.bus.get(), "org.freedesktop.portal.Session", "Closed", s.session,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) { static_cast<State*>(data)->SayClosed(); },
            &s);
        while (!s.stopWatch) g_main_context_iteration(s.context.get(), TRUE);
    });
}
