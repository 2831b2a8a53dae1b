// Phone events from another terminal: the running program listens on a local socket in
// the phone root (<root>/qv-phone.sock), which only its owner may open (mode 0600, and
// a peer of another user is refused). The qv-phone tool is the client.
//
// The exchange is one line each way: the event's words (events.h) and a line feed, with
// "@T " before them where the client stops waiting at T (the machine's monotonic time in
// ms); then "ok" once the event is applied, or "error: <why>" when it was not. A
// malformed or unknown event changes nothing, and so does one that comes after its T
// (the answer then begins "error: late:"). Clients are served side by side as their
// bytes come; one that sends nothing for 2 s is answered and let go.
#pragma once

#include <cstdint>
#include <string>

namespace plat::phone {

// The socket of the phone root.
std::string event_socket_path();

// Starts serving the phone root's socket on a thread of its own. False (with why) when
// the socket cannot be made; a socket left by a program that is gone is replaced, one
// that answers belongs to a running program and is left alone.
bool start_event_server(std::string* error = nullptr);
void stop_event_server();

// The client's side: sends one event to the program of the phone root and gives the
// answer (reply holds what happened). Results: 0 applied; 1 not applied: the event is
// wrong or too long (found before anything is sent), or the program refused it or
// this user; 2 not applied: no program runs on the phone root, or it did not take the
// event within timeout_ms (it then drops it); 3 the program took the event but its
// answer never came: it may have been applied.
int send_event(const std::string& event, std::string* reply, uint32_t timeout_ms = 5000);

// The longest request line taken.
inline constexpr size_t kMaxEventLine = 256;

}  // namespace plat::phone
