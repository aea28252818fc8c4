#!/usr/bin/env python3
"""Writes the short sound cues under assets/sounds/ (16-bit mono PCM WAV).

Every cue is synthesised here from sine tones and chirps, so the files are our own.
Run from the repository root: python3 scripts/generate_sounds.py
"""
import math
import os
import struct
import wave

RATE = 22050
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "sounds")


def tone(f0, f1, ms, volume=0.5, harmonics=(1.0,), attack=0.008, release=0.06):
    """A sine sweep from f0 to f1 Hz with a short attack and an exponential tail."""
    n = int(RATE * ms / 1000)
    out = []
    phase = 0.0
    for i in range(n):
        t = i / RATE
        frac = i / max(1, n - 1)
        f = f0 + (f1 - f0) * frac
        phase += 2 * math.pi * f / RATE
        s = sum(a * math.sin(phase * (k + 1)) for k, a in enumerate(harmonics))
        s /= sum(harmonics)
        env = min(1.0, t / attack) if attack > 0 else 1.0
        tail = (n - i) / RATE
        if tail < release:
            env *= tail / release
        env *= math.exp(-2.2 * frac)
        out.append(s * env * volume)
    return out


def silence(ms):
    return [0.0] * int(RATE * ms / 1000)


def write(name, samples):
    path = os.path.join(OUT, name)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in samples))
    print(path, os.path.getsize(path), "bytes")


def main():
    os.makedirs(OUT, exist_ok=True)
    # Information / price alert: two soft bell notes, rising.
    write("info.wav", tone(880, 880, 140, 0.45, (1.0, 0.3)) + tone(1320, 1320, 220, 0.45, (1.0, 0.3)))
    # Login: a quick rising arpeggio.
    write("login.wav", tone(660, 660, 90, 0.4, (1.0, 0.2)) + tone(880, 880, 90, 0.4, (1.0, 0.2))
          + tone(1175, 1175, 200, 0.4, (1.0, 0.2)))
    # Opened position / confirmation: one bright upward chirp.
    write("open.wav", tone(700, 1400, 160, 0.5, (1.0, 0.25)))
    # Error: two low, slightly buzzy falling tones.
    write("error.wav", tone(330, 300, 150, 0.5, (1.0, 0.5, 0.25)) + silence(40)
          + tone(260, 220, 220, 0.5, (1.0, 0.5, 0.25)))
    # Closed position: a downward pair.
    write("closing_positions.wav", tone(1175, 1175, 110, 0.45, (1.0, 0.3)) + tone(784, 740, 200, 0.45, (1.0, 0.3)))


if __name__ == "__main__":
    main()
