// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { mount, unmountAll } from "../testing/dom";
import { fetchUsageDashboard, lifetimeFigures, lifetimeText, useLifetimeFigures, type DashboardInvoke } from "./dashboard";

vi.mock("../bridge", () => ({ invoke: vi.fn(async () => null), invokePlugin: vi.fn(async () => null), listen: vi.fn(async () => () => {}), emit: vi.fn(async () => {}) }));

afterEach(unmountAll);

const day = { activity: { range: "day" }, timeline: { range: "day" }, lifetime: { wordsDictated: 12340, timeSavedHours: 8.46 } };

describe("the usage dashboard", () => {
  it("asks for the day view in the time zone; a failure or an empty reply is null with a warning", async () => {
    const asked: unknown[] = [];
    const answering = (reply: () => Promise<unknown>): DashboardInvoke => async (cmd, args) => (asked.push([cmd, args]), reply());
    expect(await fetchUsageDashboard("day", "Europe/Dublin", answering(async () => day))).toEqual(day);
    expect(asked).toEqual([["native_auth_account_operation", { operation: "get_usage_dashboard", body: { range: "day", time_zone: "Europe/Dublin" } }]]);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await fetchUsageDashboard("day", "UTC", answering(() => Promise.reject("offline")))).toBeNull();
    expect(await fetchUsageDashboard("day", "UTC", answering(async () => null))).toBeNull();
    expect(warn.mock.calls).toEqual([
      ["fetchUsageDashboard failed", "Account unavailable"],
      ["fetchUsageDashboard failed", "Account unavailable"],
    ]);
    warn.mockRestore();
  });

  it.each([
    { name: "the day view", reply: day, figures: { wordsDictated: 12340, timeSavedHours: 8.46 } },
    { name: "a week's activity", reply: { ...day, activity: { range: "week" } }, figures: null },
    { name: "no timeline", reply: { activity: day.activity, lifetime: day.lifetime }, figures: null },
    { name: "figures that are not numbers", reply: { ...day, lifetime: { wordsDictated: "12", timeSavedHours: 1 } }, figures: null },
    { name: "nothing", reply: null, figures: null },
  ])("uses $name: $figures", ({ reply, figures }) => {
    expect(lifetimeFigures(reply)).toEqual(figures);
  });

  it("shows the lifetime figures once they come", async () => {
    const invoke: DashboardInvoke = async () => day;
    function Figures() {
      const figures = useLifetimeFigures("u-ada", invoke);
      return <p>{figures ? lifetimeText(figures) : "none"}</p>;
    }
    const root = await mount(<Figures />);
    await vi.waitFor(() => expect(root.textContent).toBe("12,340 words dictated · 8.5 hours saved"), { timeout: 3_000 });
  });
});
