// The recording journal and the repair of recordings that were cut off.
//
// While a recording is written, a small journal lies beside it ("<file>.jnl"): the
// sample descriptions once they are known, then for every chunk written to the file
// its offset and, per sample, the size, the duration of the sample before it and
// whether it is a key picture. It is flushed to the disk with the file once a second
// and deleted once the movie header is in place. A recording cut off by a crash, a
// kill or a power loss has a file without its movie header and its journal: the
// sample tables of every chunk that lies whole in the file are rebuilt from the
// journal and, past its last record, from the samples themselves; the file is cut
// after the last such chunk, and the movie header is written there as the recorder
// itself would have written it.
//
// Records: a four-letter type, a 32-bit length, the payload, and a 32-bit check of the
// three; all big-endian. A chunk record also carries a check of the chunk's bytes, so
// that a chunk the disk did not keep (a power loss may keep the journal's record and
// not the data) is not taken. Reading stops at the first record that is cut or damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/mp4/record/record_format.h"

inline constexpr char kRecordJournalSuffix[] = ".jnl";
inline constexpr size_t kRecordJournalHeadSize = 8;

// The journal's head.
std::vector<uint8_t> record_journal_head();
// The sample descriptions of the tables (recording kind, audio kind, time scale,
// channels, the audio configuration and the parameter sets).
std::vector<uint8_t> record_journal_config(const RecordTables& t);
// The chunk of `count` samples from sample `first` of a medium, written at `offset`
// with these bytes. The durations known so far are taken from the tables (the duration
// of a sample is known once the next one has come), the key pictures from the sync list.
std::vector<uint8_t> record_journal_chunk(const RecordTables& t, bool video, uint32_t offset, size_t first,
                                          size_t count, const uint8_t* bytes, size_t n);
// The check of a chunk's bytes.
uint32_t record_chunk_check(const uint8_t* bytes, size_t n);

// Tells whether the file holds the chunk of `size` bytes at `offset` whose bytes have
// this check (null: not asked).
using RecordChunkProbe = std::function<bool(uint64_t offset, uint64_t size, uint32_t check)>;

struct RecordJournalContents {
    bool head_ok = false;  // a journal of this kind
    bool have_config = false;
    RecordTables tables;                  // whole chunks only, durations closed
    uint64_t data_end = kRecordHeadSize;  // where the last whole chunk ends
    size_t chunks = 0;
    bool chunk_refused = false;  // a whole record named a chunk the file does not hold
};

// Reads a journal of a file of file_size bytes: the chunks that follow each other from
// the file head on and lie whole in the file. False when the bytes are no journal.
bool record_journal_read(const uint8_t* data, size_t size, uint64_t file_size, RecordJournalContents* out,
                         const RecordChunkProbe& probe = nullptr);

enum class RecordRepair {
    Complete,  // the file already had its movie header (the journal was left over)
    Repaired,  // the movie header was rebuilt
    Damaged,   // the file cannot be made readable; it is kept as it is, for the user to delete
    NoFile,    // there is no such file (a journal alone is deleted)
};

// True when the file ends with the movie header that the recorder writes: the media
// data's size is set and a movie header fills the rest of the file.
bool record_file_complete(const std::string& host_path);
// Repairs the recording at a host path (its journal is the path + ".jnl"): the chunks
// the journal vouches for, then those read from the sample data behind them. The file
// itself is never deleted. `seconds_kept`: the time a repaired file holds.
RecordRepair record_repair_file(const std::string& host_path, double* seconds_kept = nullptr);
// Repairs every recording of the storage folder that has a journal (at the program's
// start, before anything records), saying one line on stderr for each recording it
// repaired or could not. Answers how many were repaired.
int record_repair_folder();
