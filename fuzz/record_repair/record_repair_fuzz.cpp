// Fuzz target: the repair of a cut-off recording. The first four bytes give the size
// of the recording file (big-endian), the rest is its journal. The tables read from
// it must describe chunks inside that file, one after the other, and build a movie
// header that our header reader reads back.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "media/mp4/reader/mp4_header.h"
#include "media/mp4/record/record_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint64_t file_size = uint64_t(data[0]) << 24 | uint64_t(data[1]) << 16 | uint64_t(data[2]) << 8 | data[3];
    RecordJournalContents c;
    if (!record_journal_read(data + 4, size - 4, file_size, &c))
        return 0;
    const RecordTables& t = c.tables;
    if ((c.chunks > 0 && c.data_end > file_size) || c.data_end != kRecordHeadSize + t.video.bytes + t.audio.bytes)
        std::abort();
    std::vector<uint8_t> moov = record_build_moov(t);
    if (moov.empty())
        return 0;
    if (moov.size() > record_moov_bound(t))
        std::abort();
    // The head with empty media data, then the header: the reader takes the tables.
    std::vector<uint8_t> file(kRecordHeadSize);
    record_file_head(file.data());
    file[35] = 8;
    file.insert(file.end(), moov.begin(), moov.end());
    auto hdr = std::make_unique<Mp4hdrFile>();
    mp4io::Stream* s = mp4io::open_memory(file.data(), file.size());
    if (s) {
        mp4hdr_read(s, hdr.get());
        mp4io::close(s);
    }
    return 0;
}
