import { describe, expect, it } from "vitest";
import { settingsPaneOpens, windowAddress } from "./services";

describe("window addresses", () => {
  it.each([
    { search: "", address: "/index.html?w=settings#settings" },
    { search: "?w=main", address: "/index.html?w=settings#settings" },
    { search: "?debug=1&w=main", address: "/index.html?debug=1&w=settings#settings" },
  ])("names the window in place of the opener's ($search)", ({ search, address }) => {
    expect(windowAddress("settings", { pathname: "/index.html", search })).toBe(address);
  });

  it("knows this system opens no System Settings address", () => {
    expect(settingsPaneOpens("x-apple.systempreferences:com.apple.LoginItems-Settings.extension")).toBe(false);
    expect(settingsPaneOpens("https://quenmarrow.com/products/quindle")).toBe(true);
  });
});
