"""The floor a backtest is compared against: a plain Python event loop over the candles that does nothing but
read each bar's fields. Reads {"time", "open", "high", "low", "close", "volume"} lists from the file named by the
first argument; prints {"bars": n, "seconds": s}, the best of five loops."""
import json
import sys
import time


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        data = json.load(f)
    names = ("time", "open", "high", "low", "close", "volume")
    bars = [dict(zip(names, row)) for row in zip(*(data[n] for n in names))]

    def on_bar(bar):
        return bar["time"], bar["open"], bar["high"], bar["low"], bar["close"], bar["volume"]

    best = None
    for _ in range(5):
        start = time.perf_counter()
        for bar in bars:
            on_bar(bar)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print(json.dumps({"bars": len(bars), "seconds": best}))


if __name__ == "__main__":
    main()
