// Point-to-point message queues: a bounded list of messages between a writer side
// and a reader side, each side reached through its own handle.
//
// Errors (last_error()): kErrorTimeout (1460) when a timed read finds no message or a
// timed write finds the queue full; kErrorInsufficientBuffer (122) when a message does
// not fit the reader's buffer (the message stays queued) or exceeds the queue's
// message size; kErrorInvalidHandle (6); kErrorInvalidParameter (87) for a null buffer,
// a zero size or a name longer than 259 characters; kErrorAccessDenied for a read on
// a write handle or the reverse; kErrorPipeNotConnected when a message is written
// with no reader and the queue does not allow that.
// A read handle is signalled (wait(), wait_any()) while a message is queued.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/kernel/types.h"

namespace plat {

inline constexpr uint32_t kMsgQueueAllowBroken = 2;  // writes succeed with no reader
inline constexpr uint32_t kMsgQueueMsgAlert = 1;     // message flag: an alert
inline constexpr size_t kMaxNameLength = 259;

struct MsgQueueOptions {
    uint32_t flags = 0;             // kMsgQueueAllowBroken
    uint32_t max_messages = 0;      // 0: no limit
    uint32_t max_message_size = 0;  // bytes; must not be 0
    bool read_access = true;        // this handle reads (else writes)
};

struct MsgQueueInfo {
    uint32_t flags = 0;
    uint32_t max_messages = 0;
    uint32_t max_message_size = 0;
    uint32_t current_messages = 0;
    uint32_t max_queued_messages = 0;  // the highest count seen
    uint16_t readers = 0;
    uint16_t writers = 0;
};

// A named queue joins the queue of that name (183 when it existed); the new handle is
// one more reader or writer of it.
Handle create_msg_queue(std::u16string_view name, const MsgQueueOptions& options);
Handle create_msg_queue(const MsgQueueOptions& options);
// Opens another side of the queue behind `queue` (held by process `source_process`;
// everything runs in this process, so 0 or current_process_id()).
Handle open_msg_queue(uint32_t source_process, Handle queue, bool read_access);

bool write_msg_queue(Handle h, const void* data, uint32_t size, uint32_t timeout_ms, uint32_t flags);
bool read_msg_queue(Handle h, void* buffer, uint32_t size, uint32_t* bytes_read, uint32_t timeout_ms, uint32_t* flags);
bool get_msg_queue_info(Handle h, MsgQueueInfo* info);

uint32_t current_process_id();

}  // namespace plat
