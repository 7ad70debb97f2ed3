import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  formatAge, formatBytes, formatClock, formatCompact, formatCount, formatCountNoun, formatDateTime, formatElapsed,
  formatMinutes, formatPercent, formatRate, homeRelative, middleEllipsis, setLocale, setUnits, splitBytes,
} from "./format";

beforeEach(() => setLocale("en-US"));
afterEach(() => {
  setUnits("decimal");
  setLocale(undefined);
});

describe("digit grouping", () => {
  it.each([["en-US-u-va-posix", "153,544 files"], ["de", "153.544 files"], ["en-GB", "153,544 files"]])(
    "groups counts in %s", (tag, text) => {
      setLocale(tag);
      expect(formatCountNoun(153_544, "file")).toBe(text);
    });
});

describe("formatBytes", () => {
  it.each([
    [0, "0 B"], [999, "999 B"], [1_500, "2 KB"], [1_234_567, "1.23 MB"], [12_345_678, "12.3 MB"],
    [123_456_789, "123 MB"], [1e9, "1.00 GB"], [5e18, "5,000 PB"], [-1, "—"], [NaN, "—"], [Infinity, "—"],
  ])("decimal %s → %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it.each([
    [1_000, "1,000 B"], [1_048_576, "1.00 MiB"], [1_536, "2 KiB"], [10 * 1024 ** 3, "10.0 GiB"],
  ])("binary %s → %s", (n, text) => {
    setUnits("binary");
    expect(formatBytes(n)).toBe(text);
  });

  it("switches at once when the units change", () => {
    expect(formatBytes(1_048_576)).toBe("1.05 MB");
    setUnits("binary");
    expect(formatBytes(1_048_576)).toBe("1.00 MiB");
  });

  it("rejects what is not a number", () => {
    expect(formatBytes("12" as unknown as number)).toBe("—");
  });

  it("splits value and unit, and rates never go negative", () => {
    expect(splitBytes(1_234_567)).toEqual({ value: "1.23", unit: "MB" });
    expect(splitBytes(-5)).toEqual({ value: "—", unit: "" });
    expect(formatRate(2_500_000)).toBe("2.50 MB/s");
    expect(formatRate(-3)).toBe("0 B/s");
  });
});

describe("counts and shares", () => {
  it.each([
    [0.0004, "<0.1%"], [0.05, "5.0%"], [0.5, "50%"], [0, "0%"], [-1, "0%"], [NaN, "0%"], [0.001, "0.1%"], [1, "100%"],
  ])("formatPercent %s → %s", (share, text) => expect(formatPercent(share)).toBe(text));

  it("groups counts and picks the noun by count", () => {
    expect(formatCount(1234567.4)).toBe("1,234,567");
    expect(formatCountNoun(1, "item")).toBe("1 item");
    expect(formatCountNoun(0, "item")).toBe("0 items");
    expect(formatCountNoun(2, "copy", "copies")).toBe("2 copies");
  });

  it.each([[999, "999"], [1234, "1.2K"], [3_400_000, "3.4M"], [NaN, "–"], [-1500, "-1.5K"]])(
    "formatCompact %s → %s", (n, text) => expect(formatCompact(n)).toBe(text),
  );
});

describe("times", () => {
  const now = 1_700_000_000;
  it.each([
    [null, "Unknown"], [now - 30, "Just now"], [now - 120, "2 minutes ago"], [now - 3 * 3600, "3 hours ago"],
    [now - 86400, "yesterday"], [now - 3 * 86400, "3 days ago"], [now + 2 * 3600, "in 2 hours"],
    [now - 60 * 86400, "2 months ago"], [now - 800 * 86400, "2 years ago"],
  ])("formatAge %s → %s", (at, text) => expect(formatAge(at, now)).toBe(text));

  it.each([[0, "0:00"], [65_000, "1:05"], [3_725_000, "1:02:05"], [-5, "0:00"]])(
    "formatClock %s → %s", (ms, text) => expect(formatClock(ms)).toBe(text),
  );

  it.each([[250, "250 ms"], [1_500, "1.5s"], [12_000, "12s"], [125_000, "2m 5s"], [119_600, "2m 0s"]])(
    "formatElapsed %s → %s", (ms, text) => expect(formatElapsed(ms)).toBe(text),
  );

  it.each([[125, "2h 5m"], [120, "2h"], [45, "45m"], [-3, "0m"], [59.6, "1h"]])(
    "formatMinutes %s → %s", (m, text) => expect(formatMinutes(m)).toBe(text),
  );

  it("writes an empty date as Unknown and a real one with its year", () => {
    expect(formatDateTime(null)).toBe("Unknown");
    expect(formatDateTime(now)).toContain("2023");
  });
});

describe("texts", () => {
  it.each([
    ["", 9, ""], ["short", 9, "short"], ["abcdefghijklmnopqrst", 9, "abcd…qrst"], ["abcdefghij", 10, "abcdefghij"],
    ["abcdefghijk", 10, "abcde…hijk"],
  ])("middleEllipsis(%s, %s) → %s", (text, max, out) => expect(middleEllipsis(text, max)).toBe(out));

  it.each([
    ["/Users/ann/Movies", "/Users/ann", "~/Movies"],
    ["/Users/ann", "/Users/ann", "~"],
    ["/Volumes/x", "/Users/ann", "/Volumes/x"],
    ["/Users/anna/x", "/Users/ann", "/Users/anna/x"],
    ["/Users/bob/Music", undefined, "~/Music"],
    ["/Users/bob", undefined, "~"],
    ["/home/bob", undefined, "/home/bob"],
  ])("homeRelative(%s, %s) → %s", (path, home, out) => expect(homeRelative(path, home)).toBe(out));
});
