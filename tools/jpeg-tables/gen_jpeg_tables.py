#!/usr/bin/env python3
"""Writes src/media/image/jpeg/jpg_tables.cpp from the standard's tables.

usage: gen_jpeg_tables.py TABLES_DIR OUT.cpp
TABLES_DIR holds jpeg_zigzag.txt, jpeg_quant_{luma,chroma}.txt and
jpeg_huffman_{dc,ac}_{luma,chroma}.txt. The AAN scale factors are computed.
"""
import math
import sys


def rows(path):
    return [list(map(int, l.split())) for l in open(path) if l.strip() and not l.startswith('#')]


def arr(v, per=16):
    return '\n'.join('    ' + ', '.join(str(x) for x in v[i:i + per]) + ',' for i in range(0, len(v), per))


def main():
    d, out = sys.argv[1], sys.argv[2]
    zz = [r[1] for r in rows(d + '/jpeg_zigzag.txt')]
    ql = sum(rows(d + '/jpeg_quant_luma.txt'), [])
    qc = sum(rows(d + '/jpeg_quant_chroma.txt'), [])
    s = ('// Constant tables of baseline JPEG coding: the zig-zag scan, the example\n'
         '// quantisation tables, the typical Huffman tables and the AAN scale factors.\n'
         '#include "media/image/jpeg/jpg_tables.h"\n\n'
         '// Zig-zag index -> natural (row-major) index; 16 trailing entries of 63 absorb\n'
         '// run lengths that overshoot the block in corrupt data.\n'
         'const uint8_t kJpgZigzag[80] = {\n%s\n'
         '    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,\n};\n\n'
         '// Luminance and chrominance quantisation tables, natural order.\n'
         'const uint8_t kJpgQuantLuma[64] = {\n%s\n};\n'
         'const uint8_t kJpgQuantChroma[64] = {\n%s\n};\n') % (arr(zz), arr(ql, 8), arr(qc, 8))
    for n, cn in [('dc_luma', 'DcLuma'), ('ac_luma', 'AcLuma'), ('dc_chroma', 'DcChroma'), ('ac_chroma', 'AcChroma')]:
        b, v = rows(d + '/jpeg_huffman_%s.txt' % n)
        s += '\nconst JpgHuffSpec kJpgHuff%s = {\n    {%s},\n    {\n%s\n    },\n    %d,\n};\n' % (
            cn, ', '.join(map(str, b)), arr(v), len(v))
    f = [1.0] + [math.sqrt(2) * math.cos(k * math.pi / 16) for k in range(1, 8)]
    aan = [round(16384 * f[u] * f[v]) for u in range(8) for v in range(8)]
    s += ('\n// AAN scale factors of the fast transforms, 14-bit: 16384 * f(row) * f(col)\n'
          '// with f(0) = 1 and f(k) = sqrt(2) * cos(k * pi / 16).\n'
          'const int16_t kJpgAanScales[64] = {\n%s\n};\n') % arr(aan, 8)
    open(out, 'w').write(s)


if __name__ == '__main__':
    main()
