// Media streams: files, memory (fixed or growing in blocks) and buffered write files.
#include "media/runtime/stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "media/runtime/memory.h"
#include "platform/fs/file.h"
#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/text.h"
#include "platform/kernel/thread.h"

namespace {

constexpr uint32_t kBufferSize = 0x20000;  // each of the three write buffers
constexpr uint32_t kPiece = 2048;          // the writer thread's write size

// One block of a memory stream; the blocks follow each other in stream order. owned is false for a
// caller's buffer, which the stream's destructor therefore leaves alone.
struct MemNode {
    uint8_t* data;
    uint32_t size;
    bool owned;
};

// The buffered writer: the caller fills buffers, the thread writes full ones.
struct StreamWriter {
    plat::Handle thread = plat::kNullHandle;
    plat::CriticalSection lock;  // guards the indexes and pending
    plat::Handle event = plat::kNullHandle;
    int32_t logical = 0;  // bytes handed to the stream
    // Ends the writing for good: a failed write and buf_close both set it, and nothing clears it.
    // failed is kept apart so that buf_close can tell an ordinary end from lost data.
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};  // a write of the file failed
    // The buffers form a ring. fill_index is the one the caller fills, write_index the oldest full
    // one, and pending counts the full ones, so while the writer runs fill_index equals
    // (write_index + pending) % 3. A pending buffer and its fill_size belong to the thread, the
    // others to the caller, which is why their contents are used without the lock.
    int write_index = 0;
    int fill_index = 0;
    int pending = 0;
    uint32_t fill_size[3] = {0, 0, 0};
    std::unique_ptr<uint8_t[]> buffers[3];
};

}  // namespace

// One struct serves all three kinds, and kind decides which group of fields is in use. Its
// destructor frees owned blocks and the writer's buffers but closes no handles, so an open stream
// has to end through stream_close.
struct MediaStream {
    StreamKind kind = kStreamFile;
    plat::Handle file = plat::kNullHandle;
    // memory
    std::vector<MemNode> nodes;
    bool growing = false;
    // The stream position is node_base + node_pos, where node_base must be the sum of the sizes of
    // all nodes before this one. The three fields therefore have to change together.
    size_t node = 0;         // current node
    uint32_t node_base = 0;  // stream offset of the current node's first byte
    uint32_t node_pos = 0;   // position inside the current node (may equal its size)
    uint32_t size = 0;
    uint32_t capacity = 0;
    // buffered
    std::unique_ptr<StreamWriter> writer;

    ~MediaStream()
    {
        for (MemNode& n : nodes)
            if (n.owned)
                delete[] n.data;
    }
};

namespace {

// ---- Memory ----

uint32_t mem_position(const MediaStream& s) { return s.node_base + s.node_pos; }

// Called when the position is at the end of the current node. A new block is allocated only when
// no later one exists, so blocks kept after a rewind are filled again first. When it returns false
// the position is unchanged.
bool mem_next_node(MediaStream& s, bool grow)
{
    if (s.node + 1 >= s.nodes.size()) {
        if (!grow || !s.growing)
            return false;
        auto* data = new (std::nothrow) uint8_t[kStreamNodeSize];
        // The limit keeps capacity, and with it every offset in the stream, within 32 bits.
        if (!data || s.capacity > 0xFFFFFFFFu - kStreamNodeSize) {
            delete[] data;
            return false;
        }
        s.nodes.push_back({data, kStreamNodeSize, true});
        s.capacity += kStreamNodeSize;
    }
    // Adds the size of the node being left, so it has to run before the index moves on.
    s.node_base += s.nodes[s.node].size;
    ++s.node;
    s.node_pos = 0;
    return true;
}

int32_t mem_read(MediaStream& s, void* buffer, uint32_t n)
{
    // Never past the readable size, for fixed buffers as for growing ones: bytes past
    // it are stale once the size was set smaller.
    const uint32_t pos = mem_position(s);
    // With size 100, position 90 and n 50, left becomes 10; at or past the size it is 0.
    uint32_t left = pos >= s.size ? 0 : std::min(n, s.size - pos);
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (left > 0) {
        if (s.node_pos == s.nodes[s.node].size && !mem_next_node(s, false))
            break;
        uint32_t take = std::min(left, s.nodes[s.node].size - s.node_pos);
        std::memcpy(out + done, s.nodes[s.node].data + s.node_pos, take);
        s.node_pos += take;
        done += take;
        left -= take;
    }
    return static_cast<int32_t>(done);
}

// Copies node by node and returns fewer than n bytes when a fixed buffer is full or a new block
// cannot be had. The size only rises, when the position passes it: a new growing stream of 16384
// bytes still has size 16384 after a write of 100 bytes, but size 100 if stream_set_memory_size(s,
// 0) came first.
int32_t mem_write(MediaStream& s, const void* buffer, uint32_t n)
{
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < n) {
        if (s.node_pos == s.nodes[s.node].size && !mem_next_node(s, true))
            break;
        uint32_t take = std::min(n - done, s.nodes[s.node].size - s.node_pos);
        std::memcpy(s.nodes[s.node].data + s.node_pos, in + done, take);
        s.node_pos += take;
        done += take;
    }
    s.size = std::max(s.size, mem_position(s));
    return static_cast<int32_t>(done);
}

// The target must not exceed the capacity; the callers pass at most the size. With two blocks of
// 16384 bytes, target 20000 gives node 1, base 16384 and position 3616, while target 16384 gives
// node 0 with position 16384, and the next read or write steps on from there.
void mem_seek_to(MediaStream& s, uint32_t target)
{
    size_t i = 0;
    uint32_t base = 0;
    // A target exactly at a node's end stays at the end of that node.
    while (target - base > s.nodes[i].size && i + 1 < s.nodes.size()) {
        base += s.nodes[i].size;
        ++i;
    }
    s.node = i;
    s.node_base = base;
    s.node_pos = target - base;
}

int32_t mem_seek(MediaStream& s, int32_t origin, int32_t offset)
{
    // Held in 64 bits so that the sum cannot wrap before it is clamped. With size 100, an offset
    // of -150 from the end gives -50, which becomes 0.
    int64_t target;
    switch (origin) {
    case kSeekStart: target = offset; break;
    case kSeekEnd: target = static_cast<int64_t>(s.size) + offset; break;
    case kSeekCurrent: target = static_cast<int64_t>(mem_position(s)) + offset; break;
    default: return 1;
    }
    target = std::clamp<int64_t>(target, 0, s.size);
    mem_seek_to(s, static_cast<uint32_t>(target));
    return 0;
}

// ---- Files ----

uint32_t plat_origin(int32_t origin)
{
    switch (origin) {
    case kSeekStart: return plat::kFileBegin;
    case kSeekEnd: return plat::kFileEnd;
    case kSeekCurrent: return plat::kFileCurrent;
    default: return 0xFFu;
    }
}

int32_t file_seek(plat::Handle f, int32_t origin, int32_t offset)
{
    uint32_t o = plat_origin(origin);
    if (o == 0xFFu)
        return -1;
    // The result 0xFFFFFFFF alone does not prove a failure, so the last error is cleared first and
    // must be nonzero afterwards as well.
    plat::set_last_error(0);
    uint32_t r = plat::set_file_pointer(f, offset, nullptr, o);
    return r == 0xFFFFFFFFu && plat::last_error() != 0 ? -1 : 0;
}

int32_t file_tell(plat::Handle f)
{
    plat::set_last_error(0);
    uint32_t r = plat::set_file_pointer(f, 0, nullptr, plat::kFileCurrent);
    return r == 0xFFFFFFFFu && plat::last_error() != 0 ? -1 : static_cast<int32_t>(r);
}

int32_t file_size(plat::Handle f)
{
    plat::set_last_error(0);
    uint32_t r = plat::get_file_size(f, nullptr);
    return r == 0xFFFFFFFFu && plat::last_error() != 0 ? -1 : static_cast<int32_t>(r);
}

bool write_all(plat::Handle f, const uint8_t* p, uint32_t n)
{
    uint32_t written = 0;
    return plat::write_file(f, p, n, &written) && written == n;
}

// ---- Buffered writer ----

uint32_t stream_writer_thread(void* arg)
{
    StreamWriter& w = *static_cast<MediaStream*>(arg)->writer;
    const plat::Handle file = static_cast<MediaStream*>(arg)->file;
    // The outer loop sleeps until it is signalled, and the inner loop writes buffers until none is
    // pending. stop is tested only between these drains, so setting it does not interrupt a drain
    // in progress.
    for (;;) {
        if (w.stop.load()) {
            std::lock_guard g(w.lock);
            w.pending = 0;
            return 0;
        }
        plat::wait(w.event, plat::kInfinite);
        for (;;) {
            int index;
            {
                std::lock_guard g(w.lock);
                if (w.pending < 1)
                    break;
                index = w.write_index;
            }
            const uint8_t* data = w.buffers[index].get();
            const uint32_t size = w.fill_size[index];
            for (uint32_t off = 0; off < size; off += kPiece) {
                if (!write_all(file, data + off, std::min(kPiece, size - off))) {
                    // stop is set before pending is cleared, so that a buf_write released from its
                    // wait by the cleared count finds stop already set.
                    w.failed.store(true);
                    w.stop.store(true);
                    std::lock_guard g(w.lock);
                    w.pending = 0;
                    return 0;
                }
            }
            // Must come before pending drops: the drop hands the buffer back to the caller, who
            // appends at fill_size.
            w.fill_size[index] = 0;
            {
                std::lock_guard g(w.lock);
                w.write_index = (w.write_index + 1) % 3;
                --w.pending;
            }
            plat::sleep_ms(1);
        }
        plat::reset_event(w.event);
        plat::sleep_ms(1);
    }
}

int pending_of(StreamWriter& w)
{
    std::lock_guard g(w.lock);
    return w.pending;
}

// Runs on the caller's side: it waits until the thread has written the full buffers, writes the
// partly filled one itself, then flushes the file. A stopped writer gives 0 with nothing written.
int32_t buf_flush(MediaStream& s)
{
    StreamWriter& w = *s.writer;
    if (w.stop.load())
        return 0;
    while (pending_of(w) > 0) {
        // Signalled on each pass, because the thread's reset after a drain can swallow a signal
        // that arrived just before it.
        plat::set_event(w.event);
        plat::sleep_ms(5);
        if (w.stop.load())
            return 0;
    }
    // With nothing pending the thread leaves the file alone, so writing from here keeps the bytes
    // in order. fill is a reference into fill_size: zeroing it empties the buffer, and the same
    // buffer goes on being filled.
    uint32_t& fill = w.fill_size[w.fill_index];
    if (fill > 0) {
        if (!write_all(s.file, w.buffers[w.fill_index].get(), fill)) {
            // The bytes are lost: the stream stops, as after a failed thread write.
            w.failed.store(true);
            w.stop.store(true);
            return 0;
        }
        fill = 0;
    }
    return plat::flush_file(s.file) ? 1 : 0;
}

int32_t buf_write(MediaStream& s, const void* buffer, uint32_t n)
{
    StreamWriter& w = *s.writer;
    w.logical += static_cast<int32_t>(n);  // counted before the write is tried
    if (w.stop.load())
        return 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    // Data larger than one buffer skips the ring. The flush has to come first, or the earlier
    // bytes still held would land in the file after these.
    if (n > kBufferSize) {
        if (!buf_flush(s))
            return -1;
        if (!write_all(s.file, in, n)) {
            w.failed.store(true);
            w.stop.store(true);
            return 0;
        }
        return static_cast<int32_t>(n);
    }
    // With 131000 bytes held and n 200, room is 72: 72 bytes complete this buffer and the other
    // 128 start the next. A buffer filled exactly is not handed over until the next write, which
    // then finds room 0.
    uint32_t room = kBufferSize - w.fill_size[w.fill_index];
    uint32_t first = std::min(room, n);
    std::memcpy(w.buffers[w.fill_index].get() + w.fill_size[w.fill_index], in, first);
    w.fill_size[w.fill_index] += first;
    if (first == n)
        return static_cast<int32_t>(n);

    int pending;
    {
        std::lock_guard g(w.lock);
        w.fill_index = (w.fill_index + 1) % 3;
        pending = ++w.pending;
    }
    plat::set_event(w.event);
    plat::sleep_ms(1);
    // Three pending means that the buffer now at fill_index is the oldest full one and not yet
    // written, so nothing may be copied into it until the thread has finished one.
    while (pending == 3) {
        if (w.stop.load())
            return 0;
        plat::set_event(w.event);
        plat::sleep_ms(1);
        pending = pending_of(w);
    }
    // The wait also ends when a failed write clears pending. The buffer's fill_size may then still
    // be at its full value, and the copy below would run past the buffer's end without this test.
    if (w.stop.load())
        return 0;
    std::memcpy(w.buffers[w.fill_index].get() + w.fill_size[w.fill_index], in + first, n - first);
    w.fill_size[w.fill_index] += n - first;
    return static_cast<int32_t>(n);
}

int32_t buf_close(MediaStream& s)
{
    StreamWriter& w = *s.writer;
    // The flush has to precede stop, since buf_flush does nothing once stop is set. The event then
    // wakes the thread so that it sees stop and ends.
    const bool flushed = buf_flush(s) == 1;
    w.stop.store(true);
    plat::set_event(w.event);
    // The thread uses the stream: it must have ended before the stream is freed.
    plat::wait(w.thread, plat::kInfinite);
    plat::close_handle(w.thread);
    plat::close_handle(w.event);
    const bool closed = plat::close_handle(s.file);
    s.file = plat::kNullHandle;
    // Data that never reached the file is reported, not hidden behind a clean close.
    return closed && flushed && !w.failed.load() ? 1 : 0;
}

// Takes over the file handle: on failure it is closed here, on success buf_close closes it.
MediaStream* open_buffered(plat::Handle file)
{
    auto s = std::unique_ptr<MediaStream>(new (std::nothrow) MediaStream);
    if (!s) {
        plat::close_handle(file);
        return nullptr;
    }
    s->file = file;
    s->writer.reset(new (std::nothrow) StreamWriter);
    StreamWriter* w = s->writer.get();
    bool ok = w != nullptr;
    for (int i = 0; ok && i < 3; ++i) {
        w->buffers[i].reset(new (std::nothrow) uint8_t[kBufferSize]);
        ok = w->buffers[i] != nullptr;
    }
    if (ok) {
        w->event = plat::create_event(plat::EventReset::Auto, false);
        ok = w->event != plat::kNullHandle;
    }
    if (ok) {
        // Creating the thread is the last step that can fail, so the failure path below never has
        // a running thread to end. It starts suspended and is resumed once the stream is complete.
        w->thread = plat::create_thread(stream_writer_thread, s.get(), plat::ThreadStart::Suspended);
        ok = w->thread != plat::kNullHandle;
    }
    if (!ok) {
        if (w && w->event)
            plat::close_handle(w->event);
        plat::close_handle(file);
        return nullptr;
    }
    s->kind = kStreamBuffered;
    plat::resume_thread(w->thread);
    return s.release();
}

MediaStream* open_host(const std::string& path, int32_t mode)
{
    // These values stand for any mode without a case of its own.
    uint32_t access = plat::kGenericRead, share = plat::kShareRead, creation = plat::kOpenExisting;
    bool at_end = false;
    switch (mode) {
    case 1:
        access = plat::kGenericRead;
        share = plat::kShareRead | plat::kShareWrite;
        creation = plat::kOpenExisting;
        break;
    case 2:
        access = plat::kGenericWrite;
        share = 0;
        creation = plat::kCreateAlways;
        break;
    case 3:
        access = plat::kGenericWrite;
        share = 0;
        creation = plat::kOpenAlways;
        at_end = true;
        break;
    case 4:
        access = plat::kGenericRead | plat::kGenericWrite;
        share = 0;
        creation = plat::kOpenExisting;
        break;
    case 5:
        access = plat::kGenericRead | plat::kGenericWrite;
        share = 0;
        creation = plat::kCreateAlways;
        break;
    case 6:
        access = plat::kGenericRead | plat::kGenericWrite;
        share = plat::kShareRead | plat::kShareWrite;
        creation = plat::kOpenAlways;
        at_end = true;
        break;
    case 7:
        access = plat::kGenericWrite;
        share = 0;
        creation = plat::kCreateAlways;
        break;
    default: break;
    }
    plat::Handle f = plat::create_file_host(path, access, share, creation);
    if (f == plat::kNullHandle)
        return nullptr;
    if (mode == 7)
        return open_buffered(f);
    // Opening leaves the position at the start, so the appending modes have to move it.
    if (at_end)
        plat::set_file_pointer(f, 0, nullptr, plat::kFileEnd);
    auto* s = new (std::nothrow) MediaStream;
    if (!s) {
        plat::close_handle(f);
        return nullptr;
    }
    s->kind = kStreamFile;
    s->file = f;
    return s;
}

}  // namespace

MediaStream* stream_open_host_file(const std::string& host_path, int32_t mode) { return open_host(host_path, mode); }

MediaStream* stream_open_file(const char16_t* path, int32_t mode)
{
    if (!path)
        return nullptr;
    auto host = plat::host_path(std::u16string_view(path));
    return host ? open_host(*host, mode) : nullptr;
}

MediaStream* stream_open_memory(void* buffer, uint32_t size)
{
    auto* s = new (std::nothrow) MediaStream;
    if (!s)
        return nullptr;
    s->kind = kStreamMemory;
    if (buffer) {
        s->nodes.push_back({static_cast<uint8_t*>(buffer), size, false});
        s->size = s->capacity = size;
        return s;
    }
    // Only the first block can be smaller than 16384: size 100 gives a block of 100 bytes, size
    // 50000 one of 16384, and blocks added later are always full size.
    const uint32_t first = size == 0 ? kStreamNodeSize : std::min(size, kStreamNodeSize);
    auto* data = new (std::nothrow) uint8_t[first];
    if (!data) {
        delete s;
        return nullptr;
    }
    s->growing = true;
    s->nodes.push_back({data, first, true});
    s->size = s->capacity = first;
    return s;
}

int32_t stream_close(MediaStream* s)
{
    if (!s)
        return 0;
    int32_t r = 0;
    switch (s->kind) {
    case kStreamFile: r = plat::close_handle(s->file) ? 1 : 0; break;
    case kStreamMemory: r = 1; break;
    case kStreamBuffered: r = buf_close(*s); break;
    }
    delete s;
    return r;
}

int32_t stream_get_size(MediaStream* s)
{
    if (!s)
        return -1;
    switch (s->kind) {
    case kStreamFile: return file_size(s->file);
    case kStreamMemory: return static_cast<int32_t>(s->size);
    // The file's own size lacks the bytes still held in the buffers, so asking for the size writes
    // them out first.
    case kStreamBuffered: return buf_flush(*s) ? file_size(s->file) : -1;
    }
    return -1;
}

int32_t stream_read(MediaStream* s, void* buffer, uint32_t n)
{
    if (!s || (!buffer && n))
        return 0;
    if (s->kind == kStreamMemory)
        return mem_read(*s, buffer, n);
    uint32_t got = 0;
    return plat::read_file(s->file, buffer, n, &got) ? static_cast<int32_t>(got) : 0;
}

int32_t stream_write(MediaStream* s, const void* buffer, uint32_t n)
{
    if (!s || (!buffer && n))
        return 0;
    switch (s->kind) {
    case kStreamMemory: return mem_write(*s, buffer, n);
    case kStreamBuffered: return buf_write(*s, buffer, n);
    case kStreamFile: {
        uint32_t written = 0;
        // written starts at 0 and is what the caller gets, so a short write shows up as a smaller
        // count.
        plat::write_file(s->file, buffer, n, &written);
        return static_cast<int32_t>(written);
    }
    }
    return 0;
}

int32_t stream_seek(MediaStream* s, int32_t origin, int32_t offset)
{
    if (!s)
        return -1;
    switch (s->kind) {
    case kStreamMemory: return mem_seek(*s, origin, offset);
    case kStreamFile: return file_seek(s->file, origin, offset);
    case kStreamBuffered: {
        // Held bytes belong at the old position and the thread writes wherever the file pointer
        // stands, so everything must be written before the pointer moves. logical is then taken
        // from the file, so that stream_tell agrees with it.
        if (!buf_flush(*s))
            return -1;
        if (file_seek(s->file, origin, offset) != 0)
            return -1;
        int32_t pos = file_tell(s->file);
        if (pos < 0)
            return -1;
        s->writer->logical = pos;
        return 0;
    }
    }
    return -1;
}

int32_t stream_tell(MediaStream* s)
{
    if (!s)
        return -1;
    switch (s->kind) {
    case kStreamMemory: return static_cast<int32_t>(mem_position(*s));
    case kStreamFile: return file_tell(s->file);
    case kStreamBuffered: return s->writer->logical;
    }
    return -1;
}

int32_t stream_set_memory_size(MediaStream* s, int32_t n)
{
    if (!s || s->kind != kStreamMemory)
        return -1;
    // The blocks stay allocated, so the size can also be raised again up to the capacity. With
    // capacity 32768, n 40000 gives 32768 and a negative n gives 0.
    s->size = n < 0 ? 0 : std::min(static_cast<uint32_t>(n), s->capacity);
    if (mem_position(*s) > s->size)
        mem_seek_to(*s, s->size);
    return static_cast<int32_t>(s->size);
}

int32_t stream_buf_flush(MediaStream* s)
{
    if (!s)
        return 0;
    return s->kind == kStreamBuffered ? buf_flush(*s) : 1;
}

// A null stream reports kStreamFile, so the result cannot be used to detect one.
StreamKind stream_kind(const MediaStream* s) { return s ? s->kind : kStreamFile; }

uint32_t stream_memory_capacity(const MediaStream* s) { return s && s->kind == kStreamMemory ? s->capacity : 0; }
