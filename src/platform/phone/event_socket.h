// Phone events from another terminal: the running program listens on a local socket in
// the phone root (<root>/qv-phone.sock), which only its owner may open (mode 0600, and
// a peer of another user is refused). The qv-phone tool is the client.
//
// The exchange is one line each way: the event's words (events.h) and a line feed; then
// "ok" or "error: <why>". A malformed or unknown event changes nothing. One client is
// served at a time; others wait their turn in the listen queue.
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
// answer. Results: 0 done, 1 the program refused the event (reply holds why), 2 no
// program listens (or the socket cannot be reached; reply holds why).
int send_event(const std::string& event, std::string* reply, uint32_t timeout_ms = 5000);

// The longest request line taken.
inline constexpr size_t kMaxEventLine = 256;

}  // namespace plat::phone
