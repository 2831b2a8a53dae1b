#!/usr/bin/env python3
"""Writes small hand-made MP4 files, one per fault the reader must survive.

Usage: make_corrupt.py OUTDIR

Every file is a valid movie with exactly one thing broken (or one unusual but
legal form), named after what it exercises. The expected results live in the
test that reads them.
"""
import os
import struct
import sys


def u32(*v):
    return struct.pack('>%dI' % len(v), *v)


def u16(*v):
    return struct.pack('>%dH' % len(v), *v)


def box(kind, *parts, size=None):
    body = b''.join(parts)
    return u32(8 + len(body) if size is None else size) + kind.encode('latin1') + body


def full(kind, version, flags, *parts, size=None):
    return box(kind, u32(version << 24 | flags), *parts, size=size)


# ---- a plain movie: one avc1 track of six samples --------------------------------

SPS = bytes([0x67, 0x42, 0xC0, 0x0D, 0xDA, 0x05, 0x07, 0xE8])
PPS = bytes([0x68, 0xCE, 0x3C, 0x80])


def nal_sample(i, length_size=4):
    nal = bytes([0x65 if i % 3 == 0 else 0x41]) + bytes([i] * (10 + i))
    return len(nal).to_bytes(length_size, 'big') + nal


DEFAULTS = dict(
    timescale=1000, deltas=None, samples=None, length_size=4, stss=[1, 4],
    chunks=[(1, 2, 1)], mdhd_version=0, mvhd_timescale=1000, with_mvhd=True,
    with_mdat=True, vmhd_size=20, dref_entries=1, with_mdia=True, with_tkhd=True, with_stts=True,
    stsd_entries=1, entry=None, avcc=None, esds_child=None, hdlr_name=b'VideoHandler\0',
    stsz=None, stco=None, stss_box=None, stsc_box=None, stts_box=None,
    extra_moov=b'', after_moov=b'', top_tail=b'', mvex=None, entry_type='avc1',
)


def avcc_box(o):
    if o['avcc'] is not None:
        return o['avcc']
    return box('avcC', bytes([1, 0x42, 0xC0, 0x0D, 0xFC | (o['length_size'] - 1), 0xE1]),
               u16(len(SPS)), SPS, bytes([1]), u16(len(PPS)), PPS)


def visual_entry(o, children):
    if o['entry'] is not None:
        return o['entry']
    body = bytes(6) + u16(1) + bytes(16) + u16(64, 48) + u32(0x480000, 0x480000) + u32(0) + u16(1) \
        + bytes(32) + u16(24) + u16(0xFFFF) + children
    return box(o['entry_type'], body)


def movie(**kw):
    o = dict(DEFAULTS)
    o.update(kw)
    samples = o['samples'] if o['samples'] is not None else [nal_sample(i, o['length_size']) for i in range(6)]
    n = len(samples)
    deltas = o['deltas'] if o['deltas'] is not None else [(n, 100)]
    duration = sum(c * d for c, d in deltas)

    def build(mdat_start):
        # Chunks per the stsc runs; offsets laid out back to back.
        per_chunk = []
        runs = o['chunks']
        left = n
        chunk = 1
        while left > 0:
            spc = [r for r in runs if r[0] <= chunk][-1][1] if runs and runs[0][0] <= chunk else 1
            spc = max(spc, 1)
            per_chunk.append(min(spc, left))
            left -= per_chunk[-1]
            chunk += 1
        offsets = []
        pos = mdat_start + 8
        k = 0
        for c in per_chunk:
            offsets.append(pos)
            pos += sum(len(s) for s in samples[k:k + c])
            k += c
        stts = o['stts_box'] or full('stts', 0, 0, u32(len(deltas)), *[u32(c, d) for c, d in deltas])
        stsc = o['stsc_box'] or full('stsc', 0, 0, u32(len(runs)), *[u32(*r) for r in runs])
        stsz = o['stsz'] or full('stsz', 0, 0, u32(0, n), *[u32(len(s)) for s in samples])
        stco = o['stco'] or full('stco', 0, 0, u32(len(offsets)), *[u32(x) for x in offsets])
        stss = o['stss_box'] if o['stss_box'] is not None else (
            full('stss', 0, 0, u32(len(o['stss'])), *[u32(x) for x in o['stss']]) if o['stss'] else b'')
        entry = visual_entry(o, (o['esds_child'] or b'') if o['entry_type'] != 'avc1' else avcc_box(o))
        stsd = full('stsd', 0, 0, u32(o['stsd_entries']), entry * o['stsd_entries'])
        stbl = box('stbl', stsd, stts if o['with_stts'] else b'', stsc, stsz, stco, stss)
        dref = full('dref', 0, 0, u32(o['dref_entries']), *[full('url ', 0, 1)] * o['dref_entries'])
        vmhd = full('vmhd', 0, 1, u16(0, 0, 0, 0), bytes(o['vmhd_size'] - 20)) if o['vmhd_size'] >= 20 \
            else box('vmhd', bytes(o['vmhd_size'] - 8))
        minf = box('minf', vmhd, box('dinf', dref), stbl)
        if o['mdhd_version'] == 1:
            mdhd = full('mdhd', 1, 0, u32(0, 0, 0, 0), u32(o['timescale']), u32(0, duration), u16(0x55C4, 0))
        else:
            mdhd = full('mdhd', 0, 0, u32(0, 0), u32(o['timescale'], duration), u16(0x55C4, 0))
        hdlr = full('hdlr', 0, 0, u32(0), b'vide', bytes(12), o['hdlr_name'])
        mdia = box('mdia', mdhd, hdlr, minf)
        tkhd = full('tkhd', 0, 7, u32(0, 0, 1, 0, duration), bytes(8), u16(0, 0, 0, 0),
                    u32(0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000), u32(64 << 16, 48 << 16))
        trak = box('trak', tkhd if o['with_tkhd'] else b'', mdia if o['with_mdia'] else b'')
        mvhd = full('mvhd', 0, 0, u32(0, 0, o['mvhd_timescale'], duration), u32(0x10000), u16(0x100),
                    bytes(10), u32(0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000), bytes(24), u32(2))
        moov = box('moov', mvhd if o['with_mvhd'] else b'', trak, o['extra_moov'])
        return moov

    ftyp = box('ftyp', b'isom', u32(0x200), b'isomavc1')
    moov = build(0)
    mdat_start = len(ftyp) + len(moov) + len(o['after_moov'])
    moov = build(mdat_start)
    mdat = box('mdat', *samples) if o['with_mdat'] else b''
    return ftyp + moov + o['after_moov'] + mdat + o['top_tail']


# ---- a fragmented movie: empty tables, then fragments ------------------------------

def fragmented(tfhd_flags=0x39, trun_flags=0x205, default_duration=100, per_sample_duration=None,
               trun_count=None, trafs=1, trex_count=1, fragments=3, after_moof=None, frames_per=4):
    empty = [full('stts', 0, 0, u32(0)), full('stsc', 0, 0, u32(0)), full('stsz', 0, 0, u32(0, 0)),
             full('stco', 0, 0, u32(0))]
    entry = visual_entry(dict(DEFAULTS), avcc_box(dict(DEFAULTS)))
    stbl = box('stbl', full('stsd', 0, 0, u32(1), entry), *empty)
    minf = box('minf', full('vmhd', 0, 1, u16(0, 0, 0, 0)), box('dinf', full('dref', 0, 0, u32(1), full('url ', 0, 1))),
               stbl)
    mdia = box('mdia', full('mdhd', 0, 0, u32(0, 0, 1000, 0), u16(0x55C4, 0)),
               full('hdlr', 0, 0, u32(0), b'vide', bytes(12), b'v\0'), minf)
    tkhd = full('tkhd', 0, 7, u32(0, 0, 1, 0, 0), bytes(8), u16(0, 0, 0, 0),
                u32(0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000), u32(64 << 16, 48 << 16))
    mvhd = full('mvhd', 0, 0, u32(0, 0, 1000, 0), u32(0x10000), u16(0x100), bytes(10),
                u32(0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000), bytes(24), u32(2))
    trex = full('trex', 0, 0, u32(1, 1, default_duration, 0, 0x10000))
    mvex = box('mvex', *[trex] * trex_count)
    out = box('ftyp', b'isom', u32(0x200), b'isomiso6') + box('moov', mvhd, box('trak', tkhd, mdia), mvex)
    for f in range(fragments):
        samples = [nal_sample(f * frames_per + i) for i in range(frames_per)]
        count = frames_per if trun_count is None else trun_count

        def make_moof(moof_size):
            base = len(out)
            fields = b''
            for i, s in enumerate(samples):
                if trun_flags & 0x100:
                    fields += u32(per_sample_duration if per_sample_duration is not None else default_duration)
                if trun_flags & 0x200:
                    fields += u32(len(s))
            head = u32(count)
            if trun_flags & 0x001:
                head += u32(moof_size + len(after_moof or b'') + 8)
            if trun_flags & 0x004:
                head += u32(0)   # first sample: sync
            trun = full('trun', 0, trun_flags, head, fields)
            tf = u32(1)
            if tfhd_flags & 0x01:
                tf += u32(0, base)
            if tfhd_flags & 0x08:
                tf += u32(default_duration)
            if tfhd_flags & 0x10:
                tf += u32(0)
            if tfhd_flags & 0x20:
                tf += u32(0x10000)
            traf = box('traf', full('tfhd', 0, tfhd_flags, tf), trun)
            return box('moof', full('mfhd', 0, 0, u32(f + 1)), *[traf] * trafs)

        size = len(make_moof(0))
        moof = make_moof(size)
        out += moof + (after_moof if after_moof is not None else b'') + box('mdat', *samples)
    return out


def tx3g_entry(font_name, hjust, display):
    style = u16(0, 0, 1) + bytes([1, 18]) + bytes([255, 255, 255, 255])
    ftab = box('ftab', u16(1), u16(1), bytes([len(font_name)]), font_name)
    return box('tx3g', bytes(6), u16(1), u32(display), bytes([hjust, 0xFF]), bytes([0, 0, 0, 255]),
               u16(0, 0, 60, 160), style, ftab)


def text_trak(entries):
    stbl = box('stbl', full('stsd', 0, 0, u32(len(entries)), *entries), full('stts', 0, 0, u32(1), u32(1, 1000)),
               full('stsc', 0, 0, u32(1), u32(1, 1, 1)), full('stsz', 0, 0, u32(4, 1)),
               full('stco', 0, 0, u32(1), u32(8)))
    minf = box('minf', full('nmhd', 0, 0), box('dinf', full('dref', 0, 0, u32(1), full('url ', 0, 1))), stbl)
    mdia = box('mdia', full('mdhd', 0, 0, u32(0, 0, 1000, 1000), u16(0x55C4, 0)),
               full('hdlr', 0, 0, u32(0), b'text', bytes(12), b'Text\0'), minf)
    tkhd = full('tkhd', 0, 7, u32(0, 0, 2, 0, 1000), bytes(8), u16(0, 0, 0, 0),
                u32(0x10000, 0, 0, 0, 0x10000, 0, 5 << 16, 7 << 16, 0x40000000), u32(160 << 16, 60 << 16))
    return box('trak', tkhd, mdia)


def deep_nesting(depth):
    inner = b''
    for _ in range(depth):
        inner = box('moov', inner)
    return box('ftyp', b'isom', u32(0)) + inner + box('mdat', b'x')


def cases():
    short_nals = [b''.join(b'\x01' + bytes([0x41]) for _ in range(100))] * 3
    mp4v_dsi = box('esds', u32(0), bytes([3, 24, 0, 1, 0, 4, 16, 0x20, 0x11]) + bytes(11) + bytes([5, 1, 0xB0]) +
                   bytes([6, 1, 2]))
    yield 'base', movie()
    # Children end where their sizes say: a version-1 "mdhd", and an "avcC"
    # carrying bytes its counts do not explain, still leave the siblings intact.
    yield 'mdhd_version1', movie(mdhd_version=1)
    yield 'avcc_trailing_bytes', movie(avcc=box('avcC', bytes([1, 0x42, 0xC0, 0x0D, 0xFF, 0xE1]), u16(len(SPS)), SPS,
                                                bytes([1]), u16(len(PPS)), PPS, bytes(9)))
    # Counts that claim more entries than their boxes hold.
    yield 'stsz_count_too_large', movie(stsz=full('stsz', 0, 0, u32(0, 0x40000000), u32(10)))
    yield 'stco_count_too_large', movie(stco=full('stco', 0, 0, u32(0x3FFFFFFF), u32(100)))
    yield 'stss_count_too_large', movie(stss_box=full('stss', 0, 0, u32(0x7FFFFFFF), u32(1)))
    yield 'stsc_count_too_large', movie(stsc_box=full('stsc', 0, 0, u32(0x15555555), u32(1, 1, 1)))
    yield 'stts_size_mismatch', movie(stts_box=full('stts', 0, 0, u32(5), u32(6, 100)))
    # Length fields of one byte grow by three in start-code form.
    yield 'avc_small_length_fields', movie(samples=short_nals, length_size=1, stss=[1])
    yield 'avc_length_past_sample', movie(samples=[u32(1000) + b'\x65abc'] * 2, stss=[1])
    # Chunk runs that cannot move the walk forward.
    yield 'stsc_zero_samples_per_chunk', movie(chunks=[(1, 0, 1)])
    yield 'stsc_first_chunk_zero', movie(chunks=[(0, 2, 1)])
    yield 'stsc_not_increasing', movie(chunks=[(1, 2, 1), (1, 1, 1)])
    yield 'stco_too_short', movie(stco=full('stco', 0, 0, u32(1), u32(100)))
    # Samples shorter than a millisecond at 90 kHz.
    yield 'tiny_deltas_90k', movie(timescale=90000, deltas=[(6, 1)])
    yield 'zero_deltas', movie(deltas=[(1, 0), (5, 3000)])
    # Boxes missing or sized so that a walk cannot progress.
    yield 'no_mdat', movie(with_mdat=False)
    yield 'no_mvhd', movie(with_mvhd=False)
    yield 'mvhd_timescale_zero', movie(mvhd_timescale=0)
    yield 'mdhd_timescale_zero', movie(timescale=0)
    yield 'top_level_size_4', movie(after_moov=u32(4) + b'free')
    yield 'top_level_size_4_before_moov', box('ftyp', b'isom', u32(0)) + u32(4) + b'free' + movie()[20:]
    yield 'top_level_size_0', movie(after_moov=u32(0) + b'free' + bytes(20))
    yield 'top_level_size_1', movie(after_moov=u32(1) + b'free' + u32(0, 24) + bytes(8))
    yield 'tail_after_mdat_ignored', movie(top_tail=u32(4) + b'free')
    yield 'child_size_4', movie(extra_moov=u32(4) + b'udta')
    yield 'child_size_1', movie(extra_moov=u32(1) + b'udta' + bytes(8))
    yield 'child_past_parent', movie(extra_moov=u32(1000) + b'udta')
    yield 'deep_nesting', deep_nesting(2000)
    # Sample entries shorter than their fixed fields.
    yield 'avc1_entry_short', movie(entry=box('avc1', bytes(42)))
    yield 'mp4a_entry_short', movie(entry=box('mp4a', bytes(20)))
    yield 'mp4v_first_sample_short', movie(entry_type='mp4v', esds_child=mp4v_dsi,
                                           samples=[b'\x00\x00\x01\x00\x01'] + [b'\x00\x00\x01\xb6abc'] * 3, stss=[1])
    yield 'two_avc1_entries', movie(stsd_entries=2)
    yield 'vmhd_24_bytes', movie(vmhd_size=24)
    yield 'dref_two_entries', movie(dref_entries=2)
    yield 'trak_without_mdia', movie(with_mdia=False)
    yield 'trak_without_tkhd', movie(with_tkhd=False)
    yield 'stbl_without_stts', movie(with_stts=False)
    yield 'hdlr_without_name', movie(hdlr_name=b'')
    # Sync sample lists with entries 0, past the samples, and out of order.
    yield 'stss_bad_entries', movie(stss=[0, 4, 2, 99])
    # A timed-text track with two entries: two text records.
    yield 'text_two_entries', movie(extra_moov=text_trak([tx3g_entry(b'Serif', 1, 0x20 | 0x80),
                                                          tx3g_entry(b'Sans', 0, 0x40 | 0x20000)]))
    yield 'text_ftab_missing', movie(extra_moov=text_trak([tx3g_entry(b'Serif', 1, 0).replace(b'ftab', b'ftaX')]))
    # Fragments.
    yield 'frag_base', fragmented()
    yield 'frag_no_base_offset', fragmented(tfhd_flags=0x20038)
    yield 'frag_zero_default_duration', fragmented(default_duration=0)
    yield 'frag_trun_count_too_large', fragmented(trun_count=0x10000000)
    yield 'frag_four_trafs', fragmented(trafs=4)
    yield 'frag_four_trex', fragmented(trex_count=4)
    yield 'frag_size0_after_moof', fragmented(fragments=1, after_moof=u32(0) + b'free')
    yield 'frag_size4_after_moof', fragmented(fragments=2, after_moof=u32(4) + b'free')


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in cases():
        with open(os.path.join(out, name + '.mp4'), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
