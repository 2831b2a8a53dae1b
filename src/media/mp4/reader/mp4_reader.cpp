// The MP4/3GP reader interface: the top-level walk, track selection, information
// calls, the video frame cursor and the fragment tables.
#include "media/mp4/reader/mp4_reader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "media/mp4/reader/boxes.h"

namespace {

constexpr uint32_t kVide = mp4_fourcc("vide");
constexpr uint32_t kSoun = mp4_fourcc("soun");
constexpr uint32_t kText = mp4_fourcc("text");
constexpr int kTracks = 3;  // video, sound, text

// Maps a handler to its place in `track`, `largest` and `fragments`, which share this order; -1
// for a handler the reader does not select.
int track_slot(uint32_t handler)
{
    switch (handler) {
    case kVide: return 0;
    case kSoun: return 1;
    case kText: return 2;
    default: return -1;
    }
}

// The fragments of one track found so far. `current` is the index in `entries` of the fragment
// held in `loaded`, or -1 when none is; the two must change together. `allocated` tells a track
// with an empty table from a track that has none.
struct FragmentTable {
    std::vector<Mp4FragmentEntry> entries;
    bool allocated = false;
    int64_t current = -1;
    std::unique_ptr<CTrackFragmentBox> loaded;
};

}  // namespace

// State of one open file. The movie box owns the tree, while `track`, `mvex` and `mvhd` point into
// it and are valid only as long as `moov` lives. `video_time` is the frame cursor in media units
// and `video_ms` the same position in milliseconds.
struct Mp4Reader {
    std::unique_ptr<CMovieBox> moov;
    std::unique_ptr<CFileTypeBox> ftyp;
    std::unique_ptr<CMediaDataBox> mdat;
    CTrackBox* track[kTracks] = {};  // borrowed from the "moov" tree
    CBoxStream stream;
    mp4io::Stream* file = nullptr;
    bool parse_done = false;
    bool progressive = false;
    bool size_known = false;
    bool ready = false;
    int open_mode = 0;
    std::vector<uint32_t> second_offsets;
    uint32_t video_ms = 0;
    uint64_t video_time = 0;
    // Buffer size to offer for one sample of each track. It can grow as further fragments are
    // found.
    uint32_t largest[kTracks] = {};
    uint32_t video_duration_ms = 0;
    uint32_t sound_duration_ms = 0;
    uint32_t brand = 0;
    uint32_t sync_interval = 0;
    bool file_borrowed = false;
    // File position where the search for the next "moof" starts; 0 when there is nothing more to
    // look for.
    uint64_t next_fragment = 0;
    int fragment_error = 0;  // why the fragment walk stopped early, when it did
    FragmentTable fragments[kTracks];
    CMovieExtendsBox* mvex = nullptr;
    CMovieHeaderBox* mvhd = nullptr;
    uint32_t box_option = 0;
    std::vector<uint8_t> scratch;  // a raw fragment sample before conversion
    // Grouped read: samples read ahead, each with its timing, handed out in turn.
    struct GroupEntry {
        std::vector<uint8_t> bytes;
        uint32_t ms = 0, duration_ms = 0, sync = 0;
    };
    uint32_t group_size = 0;
    std::vector<GroupEntry> group;
    bool group_filled = false;
    size_t group_index = 0;  // the next entry to hand out
    size_t group_left = 0;   // entries not yet handed out
};

namespace {

// Takes the brand from the file name and not from the "ftyp" box: "CLIP.3GP" gives "3gp ". A name
// without a dot, or with another extension, counts as "mp4 ".
uint32_t brand_from_name(const char16_t* path)
{
    size_t n = 0;
    while (path[n])
        ++n;
    size_t dot = n;
    while (dot > 0 && path[dot - 1] != u'.')
        --dot;
    if (dot == 0)
        return mp4_fourcc("mp4 ");
    char ext[11] = {};
    for (size_t i = 0; i < 10 && path[dot + i]; ++i) {
        char16_t c = path[dot + i];
        // Characters outside ASCII become '?', because cutting them to one byte could produce a
        // false match: U+0133 would turn into '3'.
        ext[i] = c < 0x80 ? char(c >= u'A' && c <= u'Z' ? c + 32 : c) : '?';
    }
    std::string e(ext);
    if (e == "3gp")
        return mp4_fourcc("3gp ");
    if (e == "3g2")
        return mp4_fourcc("3g2 ");
    if (e == "m4a")
        return mp4_fourcc("m4a ");
    return mp4_fourcc("mp4 ");
}

// Rounds up: 1001 units at a scale of 30000 are 33.37 ms and give 34. The 128-bit product cannot
// overflow for a 64-bit time, the result saturates at 32 bits, and a scale of 0 gives 0.
uint32_t ms_ceil(uint64_t time, uint32_t scale)
{
    if (scale == 0)
        return 0;
    unsigned __int128 v = (unsigned __int128)time * 1000u + scale - 1;
    v /= scale;
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
}

// Some entry types get the reader's own codec name, others pass through unchanged, and an unknown
// one gives 0. mp4r_get_video_info stores that 0 and still succeeds, so its caller has to test for
// it.
uint32_t video_codec(uint32_t t)
{
    switch (t) {
    case mp4_fourcc("avc1"): return mp4_fourcc("264 ");
    case mp4_fourcc("mp4v"): return mp4_fourcc("m4vs");
    case mp4_fourcc("s263"): return mp4_fourcc("263 ");
    case 0x33495631:
    case 0x33495632:
    case mp4_fourcc("DIVX"):
    case mp4_fourcc("H263"):
    case mp4_fourcc("SVQ1"):
    case mp4_fourcc("SVQ3"):
    case mp4_fourcc("VP31"):
    case mp4_fourcc("h263"):
    case mp4_fourcc("jpeg"):
    case 0x6D6A7061:
    case 0x6D6A7062: return t;
    default: return 0;
    }
}

// The same scheme for sound: "mp4a" becomes "aac ", "alaw" stays as it is, and an unknown type
// gives 0 without an error from mp4r_get_audio_info.
uint32_t audio_codec(uint32_t t)
{
    switch (t) {
    case mp4_fourcc("mp4a"): return mp4_fourcc("aac ");
    case mp4_fourcc("mp3a"): return mp4_fourcc("mp3 ");
    case mp4_fourcc("samr"): return mp4_fourcc("amrn");
    case mp4_fourcc("sawb"): return mp4_fourcc("amrw");
    case mp4_fourcc("sevc"): return mp4_fourcc("evrc");
    case mp4_fourcc("sqcp"): return mp4_fourcc("qcp ");
    case mp4_fourcc("alaw"):
    case mp4_fourcc("ulaw"):
    case mp4_fourcc("ima4"):
    case mp4_fourcc("twos"):
    case mp4_fourcc("sowt"):
    case mp4_fourcc("raw "):
    case mp4_fourcc(".mp3"):
    case mp4_fourcc("QDM2"):
    case 0x6D730002:
    case 0x6D730011:
    case 0x0200736D:
    case 0x1100736D: return t;
    default: return 0;
    }
}

// Shared by both ways of opening. The name must have at least four characters, even for a caller's
// stream, where it serves just for this check and the brand.
int open_common(Mp4Reader* r, const char16_t* name)
{
    size_t n = 0;
    while (name[n])
        ++n;
    if (n < 4)
        return MP4ERR_BAD_ARG;
    r->brand = brand_from_name(name);
    if (int rc = r->stream.Open(r->file, 1))
        return rc;
    int rc = mp4r_parse(r);
    r->stream.SetGrowOnSeek(true);
    return rc;
}

// Duration in ms of a fragmented movie: from "mehd" when present; otherwise
// (ffmpeg writes none) the end of the last fragment, found by reading every
// "moof" once, or the movie box's own duration when that is longer.
uint32_t fragmented_duration_ms(Mp4Reader* r, uint32_t fallback_ms)
{
    // The "mehd" duration is in the movie's time scale, not a track's. With it no fragment has to
    // be visited, so the tables stay as far as they were.
    if (r->mvex->fragment_duration > 0 && r->mvhd && r->mvhd->time_scale > 0)
        return uint32_t(std::min<uint64_t>(r->mvex->fragment_duration * 1000 / r->mvhd->time_scale, 0xFFFFFFFFu));
    // Ends because each successful load moves `next_fragment` forward. As side effects the tables
    // receive the remaining fragments and `largest` may rise.
    while (mp4r_load_next_fragment(r) == 0) {}
    uint32_t best = fallback_ms;
    for (int k = 0; k < kTracks; ++k) {
        const auto& e = r->fragments[k].entries;
        if (!r->track[k] || e.empty())
            continue;
        best = std::max(best, ms_ceil(e.back().first_decode_time + e.back().duration, r->track[k]->media_time_scale()));
    }
    return best;
}

// Reads the track's "traf" box again from its recorded offset, since the table keeps just a
// summary. `*out` is set only on success.
int load_track_fragment(Mp4Reader* r, int k, size_t index, std::unique_ptr<CTrackFragmentBox>* out)
{
    const Mp4FragmentEntry& e = r->fragments[k].entries[index];
    uint32_t size, type;
    if (r->stream.Seek(CBoxStream::kSeekAbsolute, int64_t(e.traf_offset)) != 0 || r->stream.ReadU32(&size) != 0 ||
        r->stream.ReadU32(&type) != 0)
        return MP4ERR_READ;
    // Guards against an offset that does not lead to a "traf" header, before the size found there
    // is used.
    if (type != mp4_fourcc("traf"))
        return MP4ERR_BAD_SIZE;
    CTrackBox* t = r->track[k];
    Mp4TrackDefaults d;
    d.track_id = t->GetTrackId();
    d.handler = t->handler();
    // Defaults from "mvex" fill in what the fragment leaves out. A track without an entry there
    // keeps the initial values of `d`.
    if (r->mvex) {
        if (const Mp4TrackDefaults* x = r->mvex->FindTrackDefaults(d.track_id)) {
            d.description_index = x->description_index;
            d.duration = x->duration;
            d.size = x->size;
            d.flags = x->flags;
        }
    }
    // The start time comes from the table, because it depends on the durations of the fragments
    // before this one.
    d.first_decode_time = e.first_decode_time;
    auto traf = std::unique_ptr<CTrackFragmentBox>(new (std::nothrow) CTrackFragmentBox(type, &r->stream));
    if (!traf)
        return MP4ERR_NO_MEMORY;
    traf->SetDefaults(&d, 1);
    if (int rc = traf->Read(size))
        return rc;
    *out = std::move(traf);
    return 0;
}

// Appends one entry for each selected track that the fragment contains; a track missing from it
// gets none, so entry numbers of different tracks need not match.
int add_fragment(Mp4Reader* r, const CMovieFragmentBox& moof)
{
    r->next_fragment = moof.next_fragment_position;
    for (int k = 0; k < kTracks; ++k) {
        CTrackBox* t = r->track[k];
        if (!t || !r->fragments[k].allocated)
            continue;
        const Mp4FragmentSummary* s = moof.FindTrack(t->GetTrackId());
        if (!s)
            continue;
        auto& entries = r->fragments[k].entries;
        Mp4FragmentEntry e{};
        e.traf_offset = s->traf_position;
        // The first fragment starts where the samples of the movie box end, and each later one
        // where its predecessor ends. With no samples in the movie box and fragments of 2000 units
        // each, the starts are 0, 2000 and 4000.
        e.first_decode_time =
            entries.empty() ? t->GetMediaDuration() : entries.back().first_decode_time + entries.back().duration;
        e.duration = s->duration;
        e.first_sync_time = s->first_sync_time;
        try {
            if (entries.size() == entries.capacity())
                entries.reserve(entries.size() + 512);
            entries.push_back(e);
        } catch (const std::bad_alloc&) {
            return MP4ERR_NO_MEMORY;
        }
        // Fragment samples may be larger than anything in the movie box.
        uint64_t want = uint64_t(s->largest_size) * 2 + (k == 0 ? 256 : 0);
        // The size is only ever raised here, so a buffer for it also holds the samples of earlier
        // fragments and of the movie box.
        if (want > r->largest[k])
            r->largest[k] = uint32_t(std::min<uint64_t>(want, 0xFFFFFFFFu));
    }
    return 0;
}

}  // namespace

// From the moment the reader exists it is handed out, even when opening then fails, so the caller
// must pass a non-null `*out` to mp4r_close in that case too.
int mp4r_open(const char16_t* path, Mp4Reader** out)
{
    if (!path || !out)
        return MP4ERR_BAD_ARG;
    *out = nullptr;
    auto* r = new (std::nothrow) Mp4Reader;
    if (!r)
        return MP4ERR_NO_MEMORY;
    *out = r;
    r->file = mp4io::open_file(path);
    if (!r->file)
        return MP4ERR_OPEN;
    return open_common(r, path);
}

// The stream stays the caller's: mp4r_close leaves it open, and it has to live as long as the
// reader. As with mp4r_open, a reader handed out with an error still needs closing.
int mp4r_open_stream(mp4io::Stream* stream, const char16_t* name, Mp4Reader** out)
{
    if (!stream || !name || !out)
        return MP4ERR_BAD_ARG;
    *out = nullptr;
    auto* r = new (std::nothrow) Mp4Reader;
    if (!r)
        return MP4ERR_NO_MEMORY;
    *out = r;
    r->file = stream;
    r->file_borrowed = true;
    return open_common(r, name);
}

// Walks the top-level boxes, then selects one track per handler and works out the buffer sizes. A
// call after a completed walk skips the walk and repeats just the second part.
int mp4r_parse(Mp4Reader* r)
{
    if (!r)
        return MP4ERR_BAD_ARG;
    if (!r->parse_done) {
        int rc = 0;
        const uint64_t file_size = r->stream.FileSize();
        uint64_t pos = r->stream.Position();
        for (;;) {
            uint32_t size, type;
            if (r->stream.ReadU32(&size) || r->stream.ReadU32(&type)) {
                rc = MP4ERR_READ;
                break;
            }
            // `pos` is capped at the file size so that the subtraction cannot wrap.
            if (!(r->progressive && !r->size_known) && size > file_size - std::min(pos, file_size)) {
                rc = MP4ERR_READ;
                break;
            }
            // The walk leaves fragments alone; mp4r_load_next_fragment starts from this position
            // and visits them one at a time.
            if (type == mp4_fourcc("moof")) {
                r->next_fragment = pos;
                break;
            }
            // Sizes 0 and 1 (to the end, 64-bit) are not supported, and a size
            // shorter than its header would walk backwards.
            if (size < 8) {
                rc = MP4ERR_READ;
                break;
            }
            const bool is_mdat = type == mp4_fourcc("mdat");
            // Once a movie box without "mvex" is known, nothing behind the media data is needed.
            // With "mvex" the walk goes on, because fragments may follow.
            const bool stop_at_mdat = is_mdat && ((r->progressive && r->open_mode == 2) ||
                                                  (r->moov && !r->moov->FindChild(nullptr, mp4_fourcc("mvex"))));
            std::unique_ptr<CBox> box;
            if ((rc = CBox::Create(size, type, &box, &r->stream, r->box_option)))
                break;
            if ((rc = box->Read(size)))
                break;
            // The casts depend on CBox::Create building these classes for these types. Boxes of
            // other types are freed at the end of the round.
            if (type == mp4_fourcc("ftyp"))
                r->ftyp.reset(static_cast<CFileTypeBox*>(box.release()));
            else if (is_mdat)
                r->mdat.reset(static_cast<CMediaDataBox*>(box.release()));
            else if (type == mp4_fourcc("moov"))
                r->moov.reset(static_cast<CMovieBox*>(box.release()));
            if (stop_at_mdat)
                break;
            pos += size;
            // Seeks to the computed end of the box, so the walk does not depend on how many bytes
            // its Read consumed.
            if (r->stream.Seek(CBoxStream::kSeekAbsolute, int64_t(pos)) != 0) {
                rc = MP4ERR_READ;
                break;
            }
        }
        // A file with "mdat" before "moov" ends its walk with a failed read at the end of the
        // file. With both boxes in hand, that or another late error no longer matters.
        if (r->moov && r->mdat)
            rc = 0;
        if (rc)
            return rc;
        if (!r->moov)
            return MP4ERR_MISSING_BOX;
    }
    r->parse_done = true;
    r->mvex = static_cast<CMovieExtendsBox*>(r->moov->FindChild(nullptr, mp4_fourcc("mvex")));
    r->mvhd = r->moov->GetMovieHeader();
    if (!r->mvhd)
        return MP4ERR_MISSING_BOX;
    // A time scale of 0 is refused here because durations are later divided by it.
    if (r->mvhd->time_scale == 0)
        return MP4ERR_BAD_SIZE;
    const bool fragmented = r->mvex != nullptr;
    const uint32_t handlers[kTracks] = {kVide, kSoun, kText};
    for (int k = 0; k < kTracks; ++k) {
        CTrackBox* t = r->moov->FindTrack(handlers[k]);
        r->track[k] = t;
        if (!t)
            continue;
        // A track without samples is only complete in a fragmented movie.
        if (t->sample_count() == 0 && !fragmented)
            return MP4ERR_BAD_SIZE;
        // Samples in the movie box need the media data they point into.
        if (t->sample_count() > 0 && !r->mdat)
            return MP4ERR_MISSING_BOX;
        // The track gets borrowed pointers; mp4r_close frees the track tree before the media data.
        t->SetMediaData(r->mdat.get());
        t->SetMovieHeader(r->mvhd);
        // Computed in 64 bits so that neither doubling nor the additions wrap, then cut to 32 bits
        // below.
        uint64_t largest = uint64_t(t->GetLargestSampleSize()) * (fragmented ? 2 : 1);
        if (k == 0) {
            // The additions make room for the configuration that can precede the first sample: a
            // flat 256 bytes for "avc1", the real size for other video types.
            if (t->entry_type() == mp4_fourcc("avc1")) {
                largest += 256;
            } else if (t->PrepareConfig() == 0) {
                largest += t->config().size();
            }
        } else if (k == 1) {
            if (t->entry_type() == mp4_fourcc("mp4a") || t->entry_type() == mp4_fourcc("sevc"))
                t->PrepareConfig();
        } else {
            largest = 2048;
        }
        r->largest[k] = uint32_t(std::min<uint64_t>(largest, 0xFFFFFFFFu));
    }
    if (fragmented) {
        // The tables must exist before the first fragment is loaded, since add_fragment passes
        // over tracks without one. A failure of that first load does not fail the parse.
        if (int rc = mp4r_alloc_fragment_tables(r))
            return rc;
        // Learn the first fragment now, so that the largest sample size also
        // covers movies whose samples all lie in fragments.
        if (r->next_fragment)
            mp4r_load_next_fragment(r);
    }
    if (r->open_mode == 2)
        mp4r_build_second_offsets(r);
    r->ready = true;
    return 0;
}

// Reserves room for 512 entries for each selected track. Without the `allocated` mark,
// add_fragment ignores a track and mp4r_seek_time refuses it.
int mp4r_alloc_fragment_tables(Mp4Reader* r)
{
    for (int k = 0; k < kTracks; ++k) {
        if (!r->track[k])
            continue;
        try {
            r->fragments[k].entries.reserve(512);
        } catch (const std::bad_alloc&) {
            return MP4ERR_NO_MEMORY;
        }
        r->fragments[k].allocated = true;
        r->fragments[k].current = -1;
    }
    return 0;
}

// Finds the next "moof", reads it and adds its tracks to the tables. MP4ERR_NO_SAMPLE_TABLE is the
// ordinary end; a corrupt fragment gives its own code, and `fragment_error` repeats that code on
// later calls.
int mp4r_load_next_fragment(Mp4Reader* r)
{
    if (!r)
        return MP4ERR_BAD_ARG;
    if (r->next_fragment == 0)
        return r->fragment_error ? r->fragment_error : MP4ERR_NO_SAMPLE_TABLE;
    const uint64_t file_size = r->stream.FileSize();
    uint64_t pos = r->next_fragment;
    uint32_t size = 0, type = 0;
    for (;;) {
        if (pos >= file_size || file_size - pos < 8) {
            r->next_fragment = 0;
            return MP4ERR_NO_SAMPLE_TABLE;
        }
        if (r->stream.Seek(CBoxStream::kSeekAbsolute, int64_t(pos)) != 0 || r->stream.ReadU32(&size) != 0 ||
            r->stream.ReadU32(&type) != 0)
            return MP4ERR_NO_SAMPLE_TABLE;
        // A box running to the end of the file ends the search; one too short
        // for its own header is corrupt. Nothing behind either can be found.
        if (size < 8) {
            r->next_fragment = 0;
            r->fragment_error = size == 0 ? 0 : MP4ERR_BAD_SIZE;
            return size == 0 ? MP4ERR_NO_SAMPLE_TABLE : MP4ERR_BAD_SIZE;
        }
        if (type == mp4_fourcc("moof"))
            break;
        // Steps over other boxes: from a position of 1200, an "mdat" of 5000 bytes leads on to
        // 6200.
        pos += size;
    }
    CMovieFragmentBox moof(type, &r->stream);
    Mp4TrackDefaults defaults[kTracks];
    int count = 0;
    for (int k = 0; k < kTracks; ++k) {
        CTrackBox* t = r->track[k];
        if (!t || !r->mvex)
            continue;
        const Mp4TrackDefaults* x = r->mvex->FindTrackDefaults(t->GetTrackId());
        if (!x)
            continue;
        // The array is packed: a track without "mvex" defaults leaves no hole, so an index here is
        // not a track slot.
        defaults[count] = *x;
        defaults[count].handler = t->handler();
        // Start times are not known yet; add_fragment works them out from the durations, and
        // load_track_fragment supplies them when a fragment is read for its samples.
        defaults[count].first_decode_time = 0;
        ++count;
    }
    moof.SetDefaults(defaults, count);
    if (int rc = moof.Read(size)) {
        // A fragment that cannot be read ends the movie here, with its reason.
        r->next_fragment = 0;
        r->fragment_error = rc;
        return rc;
    }
    int rc = add_fragment(r, moof);
    // Makes sure that the walk advances. A position at or before this "moof" would find the same
    // fragment again and keep fragmented_duration_ms in its loop.
    if (r->next_fragment <= pos)
        r->next_fragment = pos + size;
    return rc;
}

// Makes the fragment that covers media time `t` the loaded one for the track. The search starts at
// the current fragment, so reading in order costs little, and it loads further fragments when the
// table ends too early.
int mp4r_seek_time(Mp4Reader* r, uint64_t t, uint32_t handler)
{
    if (!r)
        return MP4ERR_BAD_ARG;
    int k = track_slot(handler);
    if (k < 0)
        return MP4ERR_BAD_ARG;
    FragmentTable& ft = r->fragments[k];
    if (!ft.allocated)
        return MP4ERR_NO_SAMPLE_TABLE;
    size_t i = ft.current < 0 ? 0 : size_t(ft.current);
    for (;;) {
        // A fragment covers its start but not its end: with entries 0 to 2000 and 2000 to 4000, t
        // = 2000 selects the second.
        while (i < ft.entries.size() && t >= ft.entries[i].first_decode_time + ft.entries[i].duration)
            ++i;
        if (i < ft.entries.size())
            break;
        if (int rc = mp4r_load_next_fragment(r))
            return rc;
    }
    // Needed when `t` lies before the current fragment. A time before the first fragment settles
    // on the first.
    while (i > 0 && t < ft.entries[i].first_decode_time)
        --i;
    if (int64_t(i) != ft.current || !ft.loaded) {
        // Cleared before loading, so a failure leaves no fragment loaded and not one that belongs
        // to another time.
        ft.loaded.reset();
        ft.current = -1;
        std::unique_ptr<CTrackFragmentBox> traf;
        if (int rc = load_track_fragment(r, k, i, &traf))
            return rc;
        ft.loaded = std::move(traf);
    }
    ft.current = int64_t(i);
    return 0;
}

// Returns milliseconds, not a sample number: `ms` moved until it falls into the sample holding
// `media_time`. At a scale of 30000 with 1001-unit samples, media time 1001 and ms 33 map to 990,
// one sample early, so the result is 34. It moves 1 ms at a time, so the start value should be
// close.
uint32_t mp4r_time_to_sample(Mp4Reader* r, uint32_t ms, uint64_t media_time)
{
    if (!r || !r->track[0])
        return ms;
    CTrackBox* v = r->track[0];
    const uint64_t scale = v->media_time_scale();
    int64_t s0 = v->TimeToSample(media_time);
    if (s0 < 0)
        return ms;
    auto sample_at = [&](uint32_t m) { return v->TimeToSample(uint64_t(m) * scale / 1000); };
    // Step towards the sample that holds the media time. When no whole ms falls
    // inside it (a sample shorter than 1 ms), stop where the direction turns:
    // at the first ms after it.
    int64_t s = sample_at(ms);
    int direction = 0;
    while (s >= 0 && s != s0) {
        int d = s < s0 ? 1 : -1;
        // The direction turned, so the wanted sample lies between two neighbouring milliseconds.
        // Going up, `ms` is already behind it; going down, `ms` is in front of it and the next one
        // is the answer.
        if (direction != 0 && d != direction)
            return direction > 0 ? ms : ms + 1;
        if (d < 0 && ms == 0)
            break;
        direction = d;
        ms = uint32_t(int64_t(ms) + d);
        s = sample_at(ms);
    }
    return ms;
}

int mp4r_sync_table_usable(Mp4Reader* r)
{
    if (!r)
        return 0;
    CTrackBox* v = r->track[0];
    if (!v)
        return 1;
    uint32_t syncs = v->GetSyncCount();
    // With fewer than two sync samples the table is not used, and read_one_frame then marks just
    // the frame at time 0 as a sync frame.
    if (syncs < 2)
        return 0;
    if (r->sync_interval == 0)
        return 1;
    return r->video_duration_ms / syncs <= 15000 ? 1 : 0;
}

namespace {
int read_one_frame(Mp4Reader* r, uint8_t* buffer, uint32_t buffer_size, uint32_t* size, uint32_t* timestamp_ms,
                   uint32_t* duration_ms, uint32_t* is_sync);
}  // namespace

// Sizes 0 and 1 mean no grouping. The call drops samples already read ahead while the frame cursor
// stays behind them, so it belongs before the first frame is read.
int mp4r_set_group_size(Mp4Reader* r, uint32_t samples)
{
    if (!r || samples > 64)
        return MP4ERR_BAD_ARG;
    r->group_size = samples;
    r->group.clear();
    r->group_filled = false;
    r->group_index = r->group_left = 0;
    return 0;
}

// Reads the next sample of the track into a group entry; false at the end.
static int read_group_entry(Mp4Reader* r, Mp4Reader::GroupEntry* e)
{
    try {
        // At least one byte, because a null buffer would make read_one_frame answer with a size
        // and read nothing.
        e->bytes.resize(std::max<uint32_t>(r->largest[0], 1));
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    uint32_t got = 0;
    int rc = read_one_frame(r, e->bytes.data(), uint32_t(e->bytes.size()), &got, &e->ms, &e->duration_ms, &e->sync);
    if (rc == MP4ERR_OVERFLOW && got > e->bytes.size()) {
        try {
            e->bytes.resize(got);
        } catch (const std::bad_alloc&) {
            return MP4ERR_NO_MEMORY;
        }
        // The frame cursor moves only on success, so the second call asks for the same sample, now
        // with the size the first one reported.
        rc = read_one_frame(r, e->bytes.data(), uint32_t(e->bytes.size()), &got, &e->ms, &e->duration_ms, &e->sync);
    }
    if (rc == 0)
        e->bytes.resize(got);
    return rc;
}

// Keeps a ring of `group_size` samples: the first call fills it, and later calls add one sample
// and hand out the oldest. When the track ends, the remaining entries are still handed out one per
// call, then MP4ERR_NO_SAMPLE_TABLE follows.
int mp4r_read_video_group(Mp4Reader* r, uint8_t* buffer, uint32_t buffer_size, uint32_t* size, uint32_t* timestamp_ms,
                          uint32_t* duration_ms, uint32_t* is_sync)
{
    if (!buffer) {
        if (!size)
            return MP4ERR_BAD_ARG;
        *size = uint32_t(std::min<uint64_t>(uint64_t(r->group_size) * r->largest[0], UINT32_MAX));
        return 0;
    }
    if (!size || !timestamp_ms || !duration_ms)
        return MP4ERR_BAD_ARG;
    // Either code means that the samples have run out, in the movie box or in the fragments. Here
    // that ends the reading ahead but is no failure.
    auto end_of_samples = [](int rc) { return rc == MP4ERR_NO_MORE_SAMPLES || rc == MP4ERR_NO_SAMPLE_TABLE; };
    if (!r->group_filled) {
        // The first call reads a whole group ahead.
        try {
            r->group.assign(r->group_size, {});
        } catch (const std::bad_alloc&) {
            return MP4ERR_NO_MEMORY;
        }
        r->group_index = r->group_left = 0;
        for (uint32_t i = 0; i < r->group_size; ++i) {
            int rc = read_group_entry(r, &r->group[i]);
            if (end_of_samples(rc))
                break;
            if (rc)
                return rc;
            ++r->group_left;
        }
        r->group_filled = true;
    } else if (r->group_left > 0) {
        // Later calls read one further sample into the place handed out last time.
        size_t slot = (r->group_index + r->group_left) % r->group_size;
        // After an MP4ERR_OVERFLOW nothing was handed out, so the ring may still be full and no
        // further sample is read.
        if (r->group_left < r->group_size) {
            Mp4Reader::GroupEntry e;
            int rc = read_group_entry(r, &e);
            if (rc == 0) {
                r->group[slot] = std::move(e);
                ++r->group_left;
            } else if (!end_of_samples(rc)) {
                return rc;
            }
        }
    }
    if (r->group_left == 0) {
        *size = 0;
        return MP4ERR_NO_SAMPLE_TABLE;
    }
    Mp4Reader::GroupEntry& e = r->group[r->group_index];
    // The entry stays in the ring, so the caller can come back with a buffer of the reported size
    // and get the same sample.
    if (e.bytes.size() > buffer_size) {
        *size = uint32_t(e.bytes.size());
        return MP4ERR_OVERFLOW;
    }
    std::copy(e.bytes.begin(), e.bytes.end(), buffer);
    *size = uint32_t(e.bytes.size());
    *timestamp_ms = e.ms;
    *duration_ms = e.duration_ms;
    if (is_sync)
        *is_sync = e.sync;
    r->group_index = (r->group_index + 1) % r->group_size;
    --r->group_left;
    return 0;
}

int mp4r_read_video_frame(Mp4Reader* r, uint8_t* buffer, uint32_t buffer_size, uint32_t* size, uint32_t* timestamp_ms,
                          uint32_t* duration_ms, uint32_t* is_sync)
{
    if (!r)
        return MP4ERR_BAD_ARG;
    CTrackBox* v = r->track[0];
    if (!v)
        return MP4ERR_MISSING_BOX;
    // Grouping applies to "avc1" tracks only; other types are read one frame at a time whatever
    // the group size.
    if (r->group_size > 1 && v->entry_type() == mp4_fourcc("avc1"))
        return mp4r_read_video_group(r, buffer, buffer_size, size, timestamp_ms, duration_ms, is_sync);
    return read_one_frame(r, buffer, buffer_size, size, timestamp_ms, duration_ms, is_sync);
}

namespace {

// Reads the frame at `video_time`, from the movie box while the time lies inside its duration and
// from the fragments after that. A null buffer asks for the buffer size and leaves the cursor
// alone. Errors leave the cursor in place too, so a call with a larger buffer gets the same frame.
int read_one_frame(Mp4Reader* r, uint8_t* buffer, uint32_t buffer_size, uint32_t* size, uint32_t* timestamp_ms,
                   uint32_t* duration_ms, uint32_t* is_sync)
{
    CTrackBox* v = r->track[0];
    if (!buffer) {
        if (!size)
            return MP4ERR_BAD_ARG;
        *size = r->largest[0];
        return 0;
    }
    if (!size || !timestamp_ms || !duration_ms)
        return MP4ERR_BAD_ARG;
    const uint64_t t = r->video_time;
    uint32_t got = 0, delta = 0;
    uint32_t sync = 0;
    bool from_moov = false;
    if (t < v->GetMediaDuration()) {
        int rc = v->ReadSampleAtTime(t, buffer, buffer_size, &got, &delta);
        if (rc == 0) {
            from_moov = true;
            if (mp4r_sync_table_usable(r))
                sync = v->SyncSample(t, 0) == int64_t(t) ? 1 : 0;
            else
                sync = t == 0 ? 1 : 0;
        } else if (rc != MP4ERR_NO_MORE_SAMPLES) {
            *size = got;
            return rc;
        }
    }
    if (!from_moov) {
        *size = 0;
        if (int rc = mp4r_seek_time(r, t, kVide))
            return rc;
        CTrackFragmentBox* frag = r->fragments[0].loaded.get();
        const bool avc = v->entry_type() == mp4_fourcc("avc1");
        const bool first = v->first_read();
        int s = 0;
        // Nothing has to be added or converted in this case, so the sample goes straight into the
        // caller's buffer.
        if (!avc && !first) {
            int rc = frag->FindSample(t, buffer, buffer_size, &got, &delta, &s);
            if (rc) {
                *size = got;
                return rc;
            }
        } else {
            // Fragment samples come out like those of the movie box: with the
            // configuration in front of the first one, and in start-code form.
            uint32_t raw = 0;
            // Asks for the size alone, so that `scratch` can be sized before the sample is read
            // into it.
            frag->FindSample(t, nullptr, 0, &raw, nullptr, nullptr);
            try {
                r->scratch.resize(raw);
            } catch (const std::bad_alloc&) {
                return MP4ERR_NO_MEMORY;
            }
            if (int rc = frag->FindSample(t, r->scratch.data(), raw, &raw, &delta, &s))
                return rc;
            uint32_t prefix = 0, needed = 0;
            if (first) {
                if (int rc = v->ConfigPrefix(buffer, buffer_size, raw, &prefix, &needed)) {
                    *size = needed;
                    return rc;
                }
            }
            if (avc) {
                uint32_t conv = 0;
                CAVCSpecificBox* c = v->avcc();
                // The converted sample goes behind the configuration, so both the target and the
                // room left are moved by `prefix`. Without an "avcC" box the length fields are
                // taken to be 4 bytes.
                int rc = mp4_avc_to_annexb(r->scratch.data(), raw, c ? c->nal_length_size() : 4, buffer + prefix,
                                           buffer_size - prefix, &conv);
                if (rc) {
                    *size = prefix + conv;
                    return rc;
                }
                got = prefix + conv;
            } else {
                // Added in 64 bits, since a 32-bit sum could wrap and pass the test.
                if (uint64_t(prefix) + raw > buffer_size) {
                    *size = prefix + raw;
                    return MP4ERR_OVERFLOW;
                }
                std::copy(r->scratch.begin(), r->scratch.begin() + raw, buffer + prefix);
                got = prefix + raw;
            }
            // Counted only when the sample is complete, so an attempt that fails on a small buffer
            // is not counted as a read.
            v->count_read();
        }
        sync = uint32_t(s);
    }
    // A sample of zero duration still moves the cursor by one unit; otherwise the next call would
    // read the same time again.
    if (delta == 0)
        delta = 1;
    *size = got;
    *timestamp_ms = r->video_ms;
    // With 1001-unit samples at a scale of 30000 the cursor goes 0, 1001, 2002, and the timestamps
    // are 0, 34 and 67 ms. The durations are differences of these, 34 and 33, so rounding errors
    // do not add up.
    r->video_time = t + delta;
    // The ms of the next sample is the first whole ms that maps back into it.
    uint32_t next = ms_ceil(r->video_time, v->media_time_scale());
    *duration_ms = next - r->video_ms;
    r->video_ms = next;
    if (is_sync)
        *is_sync = sync;
    return 0;
}

}  // namespace

int mp4r_get_info(Mp4Reader* r, Mp4MediaInfo* out)
{
    if (!r || !out)
        return MP4ERR_BAD_ARG;
    *out = Mp4MediaInfo{};
    // `*out` is already cleared here, so a caller that ignores the code sees zeros.
    if (!r->ready)
        return MP4ERR_END_OF_DATA;
    out->brand = r->brand;
    Mp4TrackInfo info;
    bool any = false;
    if (r->track[0] && r->track[0]->GetInfo(&info) == 0) {
        any = true;
        out->has_video = 1;
        out->duration_ms = info.duration_ms;
        // Video without a duration counts as absent, except in a fragmented movie, where the
        // length may lie in the fragments.
        if (info.duration_ms == 0 && !r->mvex)
            out->has_video = 0;
        out->width = info.width;
        out->height = info.height;
        // 25 frames per second give 40 ms. A rate so low that the quotient would leave 32 bits is
        // caught before the conversion.
        if (info.frame_rate > 0)
            out->frame_interval_ms =
                info.frame_rate * 4294967295.0 <= 1000.0 ? 0xFFFFFFFFu : uint32_t(1000.0 / info.frame_rate);
    }
    if (r->track[1] && r->track[1]->GetInfo(&info) == 0) {
        any = true;
        out->has_audio = 1;
        out->duration_ms = std::max(out->duration_ms, info.duration_ms);
    }
    if (r->track[2] && r->track[2]->GetInfo(&info) == 0) {
        any = true;
        out->has_text = 1;
        out->duration_ms = std::max(out->duration_ms, info.duration_ms);
    }
    if (!any)
        return MP4ERR_END_OF_DATA;
    // Replaces the tracks' longest duration, which is passed in as the lower limit for the case
    // without "mehd". That case reads through the remaining fragments, so this call can be slow on
    // a long file.
    if (r->mvex)
        out->duration_ms = fragmented_duration_ms(r, out->duration_ms);
    if (out->duration_ms != 0) {
        uint64_t bits = r->stream.FileSize() * 8;
        // The average over the whole file, headers included. From one second up the duration is
        // cut to whole seconds: 3,000,000 bytes in 10,500 ms give 24,000,000 / 10 = 2,400,000.
        // Shorter files are computed in milliseconds, as the seconds would be 0.
        uint64_t rate = out->duration_ms >= 1000 ? bits / (out->duration_ms / 1000) : bits * 1000 / out->duration_ms;
        out->bit_rate = uint32_t(std::min<uint64_t>(rate, 0xFFFFFFFFu));
    }
    return 0;
}

int mp4r_get_video_info(Mp4Reader* r, Mp4VideoInfo* out)
{
    if (!r || !out)
        return MP4ERR_BAD_ARG;
    *out = Mp4VideoInfo{};
    CTrackBox* v = r->track[0];
    if (!v)
        return MP4ERR_MISSING_BOX;
    Mp4TrackInfo info;
    if (int rc = v->GetInfo(&info))
        return rc;
    out->codec = video_codec(v->entry_type());
    // Has to come before `largest[0]` is read below, because visiting the fragments may raise it.
    out->duration_ms = r->mvex ? fragmented_duration_ms(r, info.duration_ms) : info.duration_ms;
    out->width = info.width;
    out->height = info.height;
    // The fraction is dropped: 29.97 becomes 29.
    out->frame_rate = info.frame_rate >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(info.frame_rate);
    out->largest_sample_size = r->largest[0];
    r->video_duration_ms = out->duration_ms;
    return 0;
}

int mp4r_get_audio_info(Mp4Reader* r, Mp4AudioInfo* out)
{
    if (!r || !out)
        return MP4ERR_BAD_ARG;
    *out = Mp4AudioInfo{};
    CTrackBox* s = r->track[1];
    if (!s)
        return MP4ERR_MISSING_BOX;
    Mp4TrackInfo info;
    if (int rc = s->GetInfo(&info))
        return rc;
    out->codec = audio_codec(s->entry_type());
    out->duration_ms = r->mvex ? fragmented_duration_ms(r, info.duration_ms) : info.duration_ms;
    if (info.has_audio_format) {
        out->channels = info.audio_format.channels;
        out->bits_per_sample = info.audio_format.bits;
        out->sample_rate = info.audio_format.sample_rate;
        // The rate of the decoded sound, not of the stored data: 2 channels at 44100 Hz and 16
        // bits give 1,411,200.
        out->pcm_bit_rate = info.audio_format.channels * info.audio_format.sample_rate * info.audio_format.bits;
    }
    out->largest_sample_size = r->largest[1];
    r->sound_duration_ms = out->duration_ms;
    return 0;
}

// Builds one file offset per whole second of the movie header's duration, the larger of the video
// and sound offsets for that second. A movie shorter than one second gets an empty table and
// success.
int mp4r_build_second_offsets(Mp4Reader* r)
{
    if (!r)
        return MP4ERR_BAD_ARG;
    if (!r->mvhd)
        return MP4ERR_MISSING_BOX;
    if (r->mvhd->time_scale == 0)
        return MP4ERR_BAD_SIZE;
    uint64_t seconds = r->mvhd->duration / r->mvhd->time_scale;
    r->second_offsets.clear();
    if (seconds == 0)
        return 0;
    // One entry per second of the movie; a corrupt duration cannot ask for more
    // entries than the file has bytes.
    seconds = std::min<uint64_t>(seconds, r->stream.FileSize());
    try {
        r->second_offsets.assign(size_t(seconds), 0);
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    for (uint64_t s = 0; s < seconds; ++s) {
        uint64_t offset = 0, sound = 0;
        if (r->track[0])
            r->track[0]->OffsetAtSecond(uint32_t(s), &offset);
        if (r->track[1] && r->track[1]->OffsetAtSecond(uint32_t(s), &sound) == 0)
            offset = std::max(offset, sound);
        r->second_offsets[size_t(s)] = uint32_t(std::min<uint64_t>(offset, 0xFFFFFFFFu));
    }
    return 0;
}

// Accepts a reader whose opening failed halfway. The boxes were built with a pointer to `stream`,
// so they are freed before it is closed, and the file goes last, unless it belongs to the caller.
int mp4r_close(Mp4Reader* r)
{
    if (!r)
        return 0;
    for (auto& f : r->fragments)
        f.loaded.reset();
    r->moov.reset();
    r->ftyp.reset();
    r->mdat.reset();
    r->stream.Close();
    if (r->file && !r->file_borrowed)
        mp4io::close(r->file);
    delete r;
    return 0;
}

// The result points into the reader's own table. A call that loads further fragments, such as
// mp4r_seek_time or mp4r_get_info, can move the table, so fetch the pointer again afterwards. Go
// by the count, since the pointer may be non-null for an empty table.
const Mp4FragmentEntry* mp4r_fragment_table(Mp4Reader* r, uint32_t handler, uint32_t* count)
{
    int k = track_slot(handler);
    if (!r || k < 0) {
        if (count)
            *count = 0;
        return nullptr;
    }
    if (count)
        *count = uint32_t(r->fragments[k].entries.size());
    return r->fragments[k].entries.data();
}

// The track is borrowed from the movie tree and must not be used after mp4r_close; null when the
// movie has no such track.
CTrackBox* mp4r_track(Mp4Reader* r, uint32_t handler)
{
    int k = track_slot(handler);
    return r && k >= 0 ? r->track[k] : nullptr;
}

// This is the reader's own stream and not a copy, so it shares its position with the reader and
// ends with it.
CBoxStream* mp4r_box_stream(Mp4Reader* r) { return r ? &r->stream : nullptr; }
