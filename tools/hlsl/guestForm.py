#!/usr/bin/env python3
"""Writes the guest form of a DXBC container, as testlib's DxbcGuestForm and
DxbcSelectOneConditions make it, for the SM4 parser's fuzz seeds: the
shader chunk's words, then the signature trailer (magic 0x08A92D12, the
input, output and patch-constant counts, five words an entry: register,
system-value name with those above 22 as 0, mask, 0, 0), with condition
operands read through a replicated swizzle rewritten in select-one form.

    guestForm.py CONTAINER OUTPUT
"""
import struct
import sys

CONDITIONS = (3, 5, 8, 13, 31, 63)   # breakc callc continuec discard if retc


def guest_form(b):
    count = struct.unpack_from('<I', b, 28)[0]
    words = None
    entries = [[], [], []]
    for off in struct.unpack_from('<%dI' % count, b, 32):
        fourcc = b[off:off + 4]
        size = struct.unpack_from('<I', b, off + 4)[0]
        if fourcc in (b'SHDR', b'SHEX') and words is None:
            words = list(struct.unpack_from('<%dI' % (size // 4), b, off + 8))
        which = {b'ISGN': 0, b'OSGN': 1, b'OSG5': 1, b'PCSG': 2}.get(fourcc)
        if which is None:
            continue
        data = off + 8
        element = 28 if fourcc == b'OSG5' else 24
        for k in range(struct.unpack_from('<I', b, data)[0]):
            e = data + 8 + element * k + (4 if element == 28 else 0)
            name = struct.unpack_from('<I', b, e + 8)[0]
            entries[which] += [struct.unpack_from('<I', b, e + 16)[0],
                               0 if name > 22 else name, b[e + 20], 0, 0]
    if words is None:
        sys.exit('no shader chunk')
    return (words + [0x08A92D12] + [len(e) // 5 for e in entries] +
            entries[0] + entries[1] + entries[2])


def select_one_conditions(words):
    at = 2
    while at < words[1]:
        token = words[at]
        opcode = token & 0x7FF
        length = (token >> 24) & 0x7F
        if opcode == 53:   # customdata: the length is the next word
            length = words[at + 1] if at + 1 < words[1] else 0
        if length == 0:
            break
        if opcode in CONDITIONS and not token & 0x80000000 and length >= 2 and at + 1 < words[1]:
            operand = words[at + 1]
            swizzle = (operand >> 4) & 0xFF
            first = swizzle & 3
            if operand & 3 == 2 and (operand >> 2) & 3 == 1 and swizzle == first * 0x55:
                words[at + 1] = (operand & ~0xFFC) | 2 << 2 | first << 4
        at += length
    return words


if __name__ == '__main__':
    with open(sys.argv[1], 'rb') as f:
        w = select_one_conditions(guest_form(f.read()))
    with open(sys.argv[2], 'wb') as f:
        f.write(struct.pack('<%dI' % len(w), *w))
