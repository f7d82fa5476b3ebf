#!/usr/bin/env python3
"""Writes the expected parameter values of every factory preset, straight from the written description of the
sounds and of their effects and level tables, without going through the C++ that implements them. Run by hand when
the sounds change; the result (tests/fixtures/factory_presets.csv) is committed, so the tests need only that file.

    transcribe_presets.py <description.md> <dsp/Params.cpp> <output.csv>

Every value is modelled as the store holds it: a 32-bit float after the value rule (clamp to the row, stepped rows
rounded as (float)(int)(v + 0.5f)); unit conversions run in double, as the setters do."""
import math
import re
import struct
import sys


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def num(text):
    return float(text.replace('\u2212', '-').replace('+', ''))


# ---- the parameter table -------------------------------------------------------------------------------------------

def read_param_table(path):
    rows = []
    for m in re.finditer(r'\{\s*"(\w+)",\s*([-\d.]+)f,\s*([-\d.]+)f,\s*([-\d.]+)f,\s*(true|false)\s*\}',
                         open(path, encoding='utf-8').read()):
        rows.append((m.group(1), f32(float(m.group(2))), f32(float(m.group(3))), f32(float(m.group(4))),
                     m.group(5) == 'true'))
    assert len(rows) == 191, len(rows)
    return rows


class Store:
    def __init__(self, table):
        self.table = table
        self.index = {row[0]: i for i, row in enumerate(table)}
        self.values = [row[3] for row in table]

    def set(self, ident, v):
        i = self.index[ident]
        if math.isnan(v):
            return
        _, lo, hi, _, stepped = self.table[i]
        c = min(hi, max(lo, f32(v)))
        if stepped:
            c = float(int(f32(c + f32(0.5))))
        self.values[i] = c


# ---- the setters, as the sounds are described in musical units -----------------------------------------------------

ENV_MS = [11, 22, 53, 98, 153, 231, 334, 488, 713, 1038, 1524, 1992, 3129, 3700, 6017, 7900, 11931, 15200, 21340,
          27435, 40000]
VEC_MS = [0, 57, 170, 348, 779, 1557, 3720, 11584, 22395, 40525]


def time_to_knob(table, ms):
    ms = f32(ms)
    if ms <= table[0]:
        return 0.0
    for j in range(len(table) - 1):
        if ms <= table[j + 1]:
            return (j + (ms - table[j]) / (table[j + 1] - table[j])) / (len(table) - 1)
    return 1.0


def clamp01(v):
    return min(1.0, max(0.0, v))


def set_oscillator(s, n, wave, semis, cents):
    t = 100.0 * semis + f32(cents)
    k = math.floor(t / 100.0)
    s.set('osc%dWave' % (n + 1), wave)
    s.set('osc%dCoarse' % (n + 1), min(48.0, max(0.0, k + 24.0)))
    s.set('osc%dFine' % (n + 1), (2.0 ** ((t - 100.0 * k) / 1200.0) - 1.0) / 0.059463095)


def set_filter(s, ftype, hz, res, amount):
    s.set('filterType', min(3, max(0, ftype)))
    s.set('filterCut', clamp01((math.log(f32(hz) / 15.38) / math.log(1.084) + 0.5) / 100.0))
    s.set('filterRez', clamp01(f32(res)))
    s.set('filterEnvAmount', clamp01(f32(amount) / 108.0))


def set_envelope(s, which, levels, times, loop, repeat):
    n = 1 if which == 1 else 2
    assert len(levels) == (5 if n == 1 else 4) and len(times) == 4
    for i, level in enumerate(levels):
        s.set('env%dL%d' % (n, i), level)
    for i, ms in enumerate(times):
        s.set('env%dT%d' % (n, i + 1), time_to_knob(ENV_MS, ms))
    s.set('env%dT4A' % n, time_to_knob(ENV_MS, times[3]))
    s.set('env%dLoopMode' % n, loop)
    s.set('env%dRepeat' % n, repeat)


def set_vector_envelope(s, points, times, loop, repeat):
    assert len(points) == 5 and len(times) == 4
    s.set('vectorEnvOn', 1)
    for i, (x, y) in enumerate(points):
        s.set('vectorPX%d' % i, x)
        s.set('vectorPY%d' % i, y)
    for i, ms in enumerate(times):
        s.set('vectorT%d' % (i + 1), time_to_knob(VEC_MS, ms))
    s.set('vectorT4A', time_to_knob(VEC_MS, times[3]))
    s.set('vectorLoopMode', min(6, max(0, loop)))
    s.set('vectorRepeat', min(7, max(0, repeat)))


def set_matrix_line(s, line, mask, amount):
    s.set('matrixMask%d' % (line + 1), mask)
    s.set('matrixAmount%d' % (line + 1), amount)


def spread_pans(s, w):
    for i in range(32):
        s.set('voicePan%d' % (i + 1), 0.5 + f32(w) * math.sin(2.3999631 * i))


def mod_wheel_vibrato(s, rate, depth):
    s.set('lfo2Rate', clamp01(f32(rate)))
    s.set('lfo2Wave', 0)
    s.set('lfo2Sync', 0)
    s.set('matrixAmount2', 0)
    set_matrix_line(s, 1, 15, 0)
    set_matrix_line(s, 7, 2048, depth)


SOURCES = ['LFO1', 'LFO2', 'AFTERTOUCH', 'VELOCITY', 'KEYBOARD', 'ENV1', 'ENV2', 'MOD WHEEL']
TARGETS = {'OSC1': 0, 'OSC2': 1, 'OSC3': 2, 'OSC4': 3, 'VEC A': 4, 'VEC B': 5, 'CUTOFF': 6, 'ENV1 AMT': 7,
           'LFO1 F': 8, 'LFO2 F': 10, 'LFO2 AMT': 11, 'VCA': 12, 'ENV2 AMT': 13, 'PAN': 14}
FILTER_TYPES = {'LP': 0, 'HP': 1, 'BP': 2, 'NOTCH': 3}


# ---- reading the description ---------------------------------------------------------------------------------------

def section(lines, start_marker, end_marker):
    start = next(i for i, l in enumerate(lines) if start_marker in l)
    end = next(i for i in range(start + 1, len(lines)) if end_marker in lines[i])
    return lines[start:end]


def read_names(lines):
    names = {}
    for line in section(lines, '`factoryPresets` holds exactly 31 rows', 'Note the order'):
        for m in re.finditer(r'\|\s*(\d+)\s*\|\s*"([^"]+)"', line):
            names[int(m.group(1))] = m.group(2)
    assert sorted(names) == list(range(31))
    return [names[i] for i in range(31)]


def read_effects(lines):
    rows = []
    for line in section(lines, '`factoryEffects` holds exactly these 24 rows', '`FactoryLevel`'):
        if not line.startswith('| "'):
            continue
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        assert len(cells) == 16, line
        rows.append([cells[0].strip('"')] + [num(c) for c in cells[1:]])
    assert len(rows) == 24
    return rows


def read_levels(lines):
    levels = {}
    for line in section(lines, '`factoryLevels` holds exactly 31 rows', '(Each level row'):
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if len(cells) < 2 or not cells[0].isdigit():
            continue
        for i in range(0, len(cells) - 1, 2):
            if cells[i]:
                levels[int(cells[i])] = num(cells[i + 1])
    assert sorted(levels) == list(range(31))
    return [levels[i] for i in range(31)]


def read_entries(lines):
    entries = {}
    current = None
    for line in lines:
        m = re.match(r'^\*(\d+) "([^"]+)"\*\s*$', line)
        if m:
            current = (int(m.group(1)), m.group(2))
            entries[current] = []
            continue
        if current is not None:
            if line.startswith('- '):
                entries[current].append(line[2:].strip())
            elif line.startswith('**') or line.startswith('# '):
                current = None
    assert len(entries) == 31, len(entries)
    return entries


def loop_repeat(parts):
    loop = repeat = 0
    for p in parts:
        for item in p.split(','):
            item = item.strip()
            if item.startswith('loop '):
                loop = int(item[5:])
            elif item.startswith('repeat '):
                repeat = int(item[7:])
            elif item:
                raise ValueError(item)
    return loop, repeat


def times_ms(text):
    text = text.strip()
    assert text.endswith(' ms'), text
    return [num(t) for t in text[:-3].split('/')]


def apply_line(s, line):
    key, _, body = line.partition(': ')
    body = body.strip().rstrip('.')
    if key == 'Osc':
        items = [i.strip() for i in body.split(';')]
        assert len(items) == 4
        for n, item in enumerate(items):
            m = re.match(r'^(\d+) \(([^)]*)\)$', item)
            semis, cents = 0, 0.0
            for tok in m.group(2).split():
                if tok.endswith('c'):
                    cents = num(tok[:-1])
                else:
                    semis = int(num(tok))
            set_oscillator(s, n, int(m.group(1)), semis, cents)
    elif key == 'Vector':
        m = re.match(r'^X ([\d.]+), Y ([\d.]+)$', body)
        s.set('vectorX', float(m.group(1)))
        s.set('vectorY', float(m.group(2)))
    elif key == 'Vector env':
        parts = [p.strip() for p in body.split(';')]
        assert parts[0].startswith('points ')
        points = [tuple(num(v) for v in p.split(',')) for p in parts[0][7:].split()]
        loop, repeat = loop_repeat(parts[2:])
        set_vector_envelope(s, points, times_ms(parts[1]), loop, repeat)
    elif key == 'Filter':
        m = re.match(r'^(LP|HP|BP|NOTCH) ([\d.]+) Hz, res ([\d.]+), env ([\d.]+)$', body)
        set_filter(s, FILTER_TYPES[m.group(1)], float(m.group(2)), float(m.group(3)), float(m.group(4)))
    elif key in ('ENV1', 'ENV2'):
        parts = [p.strip() for p in body.split(';')]
        levels = [num(v) for v in parts[0].split('/')]
        loop, repeat = loop_repeat(parts[2:])
        set_envelope(s, 1 if key == 'ENV1' else 2, levels, times_ms(parts[1]), loop, repeat)
    elif key == 'Matrix':
        for item in [i.strip() for i in body.split(';')]:
            if item.startswith('vibrato '):
                rate, depth = item[8:].split('/')
                mod_wheel_vibrato(s, num(rate), num(depth))
                continue
            m = re.match(r'^(.+?)\u2192(.+) ([\d.]+)$', item)
            mask = 0
            for target in m.group(2).split('+'):
                mask |= 1 << TARGETS[target.strip()]
            set_matrix_line(s, SOURCES.index(m.group(1).strip()), mask, float(m.group(3)))
    elif key == 'Other':
        for item in [i.strip() for i in body.split(';')]:
            item = re.sub(r'\s*\([^)]*\)$', '', item)   # the LFO wave's name after its value
            ident, value = item.split()
            if ident == 'pans':
                spread_pans(s, num(value))
            else:
                s.set(ident, num(value))
    else:
        raise ValueError('unknown line: ' + line)


def apply_effects(s, row):
    (_, mix, size, decay, shimmer, chorus, dwet, dtime, dfb, drive, voices, detune, spread, shape, rate,
     depth) = [row[0]] + [f32(v) for v in row[1:]]
    if mix > 0:
        s.set('reverbMix', clamp01(mix))
        for ident, v in (('reverbSize', size), ('reverbDecay', decay), ('reverbShimmer', shimmer)):
            if v >= 0:
                s.set(ident, clamp01(v))
    if chorus > 0:
        s.set('chorusOn', 1)
        s.set('chorusDryWet', clamp01(chorus))
    if dwet > 0:
        s.set('delayOn', 1)
        s.set('delayDryWet', clamp01(dwet))
        if dtime >= 0:
            s.set('delayTimeL', clamp01(dtime))
            s.set('delayTimeR', clamp01(min(dtime + 0.05, 1.0)))
        if dfb >= 0:
            s.set('delayFeedbackL', clamp01(dfb))
            s.set('delayFeedbackR', clamp01(dfb))
    if drive >= 0:
        s.set('drive', clamp01(drive))
    if voices > 1:
        s.set('unisonVoices', min(4, max(1, voices)))
        for ident, v in (('unisonDetune', detune), ('unisonSpread', spread)):
            if v >= 0:
                s.set(ident, clamp01(v))
    if shape >= 0:
        s.set('vectorMotionOn', 1)
        s.set('vectorMotionShape', min(9, max(0, shape)))
        for ident, v in (('vectorMotionRate', rate), ('vectorMotionDepth', depth)):
            if v >= 0:
                s.set(ident, clamp01(v))


def main():
    doc, params_cpp, out_path = sys.argv[1:4]
    lines = open(doc, encoding='utf-8').read().splitlines()
    table = read_param_table(params_cpp)
    names = read_names(lines)
    effects = read_effects(lines)
    levels = read_levels(lines)
    entries = read_entries(lines)
    with open(out_path, 'w', encoding='utf-8', newline='\n') as out:
        out.write('name,' + ','.join(row[0] for row in table) + '\n')
        for k, name in enumerate(names):
            s = Store(table)
            for line in entries[(k, name)]:
                apply_line(s, line)
            for row in effects:
                if row[0] == name:
                    apply_effects(s, row)
            s.set('volumeGeneral', clamp01(f32(levels[k])))
            out.write('"%s",' % name + ','.join('%.9g' % v for v in s.values) + '\n')


if __name__ == '__main__':
    main()
