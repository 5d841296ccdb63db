import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeClient, DISCONNECTED, listenUntilStopped, UNAVAILABLE, type Connect, type TransportHandlers, type Unlisten } from "./client";
import { bridgeUrlFor } from "./socket";
import { MAX_TEXT_FRAME_BYTES } from "./protocol";

/** A socket driven by the test: the test plays the core. */
class FakeSocket {
  readonly sent: Array<string | Uint8Array> = [];
  isOpen = false;
  closedByPage = false;

  constructor(
    readonly url: string,
    private readonly handlers: TransportHandlers,
  ) {}

  send(frame: string | Uint8Array): void {
    // A real WebSocket throws when sending while still connecting.
    if (!this.isOpen) throw new Error("send on a socket that is not open");
    this.sent.push(frame);
  }

  close(): void {
    this.closedByPage = true;
  }

  /** Completes the upgrade and says hello, as the core does. */
  accept(): void {
    this.isOpen = true;
    this.handlers.open();
    this.push({ kind: "hello", label: "main", version: "1.0.15" });
  }

  /** Ends the socket: a refused upgrade before `accept`, a drop after. */
  end(): void {
    this.isOpen = false;
    this.handlers.closed();
  }

  push(frame: unknown): void {
    this.handlers.message(typeof frame === "string" ? frame : JSON.stringify(frame));
  }

  /** Text frames the page sent, parsed. */
  frames(): Array<Record<string, unknown>> {
    return this.sent.filter((f): f is string => typeof f === "string").map((f) => JSON.parse(f));
  }

  invokeIds(): number[] {
    return this.frames()
      .filter((f) => f.kind === "invoke")
      .map((f) => f.id as number);
  }
}

function harness(url: string | null = "ws://127.0.0.1:4000/bridge?label=main") {
  const sockets: FakeSocket[] = [];
  const connect: Connect = (u, handlers) => {
    const socket = new FakeSocket(u, handlers);
    sockets.push(socket);
    return socket;
  };
  const client = new BridgeClient({ url, connect, reconnectInitialMs: 100, reconnectMaxMs: 1000 });
  return {
    client,
    sockets,
    get socket(): FakeSocket {
      const last = sockets.at(-1);
      if (!last) throw new Error("no socket was opened");
      return last;
    },
  };
}

type Settled = { state: "pending" } | { state: "resolved"; value: unknown } | { state: "rejected"; reason: unknown };

function track(promise: Promise<unknown>): { readonly result: Settled } {
  const box: { result: Settled } = { result: { state: "pending" } };
  promise.then(
    (value) => (box.result = { state: "resolved", value }),
    (reason) => (box.result = { state: "rejected", reason }),
  );
  return box;
}

const flush = () => vi.advanceTimersByTimeAsync(0);

function decodeBinary(frame: Uint8Array) {
  const view = new DataView(frame.buffer, frame.byteOffset, frame.byteLength);
  const headerLength = view.getUint32(0, false);
  const header = JSON.parse(new TextDecoder().decode(frame.subarray(4, 4 + headerLength)));
  return { header, body: Array.from(frame.subarray(4 + headerLength)) };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("BridgeClient", () => {
  it("opens one socket lazily and sends queued calls in call order, after the listen set", async () => {
    const h = harness();
    expect(h.sockets).toHaveLength(0);

    const first = track(h.client.invoke("first", { n: 1 }));
    const emitted = track(h.client.emit("ping", { at: 1 }));
    await h.client.listen("progress", () => {});
    const raw = track(h.client.invokeRaw("upload", new Uint8Array([7]), { "x-file-type": "wav" }));
    const last = track(h.client.invoke("last"));

    expect(h.sockets).toHaveLength(1);
    expect(h.socket.url).toBe("ws://127.0.0.1:4000/bridge?label=main");
    expect(h.socket.sent).toHaveLength(0);

    h.socket.accept();
    const kinds = h.socket.sent.map((f) =>
      typeof f === "string" ? `${JSON.parse(f).kind}:${JSON.parse(f).cmd ?? JSON.parse(f).event}` : "binary",
    );
    expect(kinds).toEqual(["listen:progress", "invoke:first", "emit:ping", "binary", "invoke:last"]);
    expect(h.socket.frames()[1]).toEqual({ kind: "invoke", id: expect.any(Number), cmd: "first", args: { n: 1 } });

    const ids = [...h.socket.invokeIds(), decodeBinary(h.socket.sent[3] as Uint8Array).header.id];
    expect(new Set(ids).size).toBe(3);

    // Replies match by id, not by arrival order.
    const [firstId, lastId, rawId] = ids;
    h.socket.push({ kind: "reply", id: lastId, ok: true, data: "L" });
    h.socket.push({ kind: "reply", id: rawId, ok: true, data: { stored: true } });
    h.socket.push({ kind: "reply", id: firstId, ok: true, data: "F" });
    await flush();
    expect(first.result).toEqual({ state: "resolved", value: "F" });
    expect(last.result).toEqual({ state: "resolved", value: "L" });
    expect(raw.result).toEqual({ state: "resolved", value: { stored: true } });
    expect(emitted.result.state).toBe("resolved");
    expect(h.sockets).toHaveLength(1);
  });

  it.each([
    {
      name: "a duplicate reply does not settle again",
      replies: (id: number) => [
        { kind: "reply", id, ok: true, data: 1 },
        { kind: "reply", id, ok: false, error: "late" },
      ],
      expected: { state: "resolved", value: 1 },
    },
    {
      name: "replies for other ids and malformed frames are ignored",
      replies: (id: number) => [
        { kind: "reply", id: id + 1000, ok: true, data: "stranger" },
        "{not json",
        { kind: "reply", id: String(id), ok: true, data: "string id" },
        { kind: "reply", id, ok: true, data: "mine" },
      ],
      expected: { state: "resolved", value: "mine" },
    },
    {
      name: "an error reply rejects with the core's string as given",
      replies: (id: number) => [{ kind: "reply", id, ok: false, error: "Command plugin:store|get not allowed by ACL" }],
      expected: { state: "rejected", reason: "Command plugin:store|get not allowed by ACL" },
    },
    {
      name: "an error reply rejects with a structured error unchanged",
      replies: (id: number) => [{ kind: "reply", id, ok: false, error: { code: 3, message: "busy" } }],
      expected: { state: "rejected", reason: { code: 3, message: "busy" } },
    },
  ])("answers each invoke exactly once: $name", async ({ replies, expected }) => {
    const h = harness();
    const call = track(h.client.invoke("cmd"));
    h.socket.accept();
    const [id] = h.socket.invokeIds();
    for (const reply of replies(id)) h.socket.push(reply);
    await flush();
    expect(call.result).toEqual(expected);
  });

  it("maps outcomes to the typed ok/error answer", async () => {
    const h = harness();
    const ok = h.client.call<string>("a");
    const refused = h.client.call("b");
    const lost = h.client.call("c");
    h.socket.accept();
    const [a, b] = h.socket.invokeIds();
    h.socket.push({ kind: "reply", id: a, ok: true, data: "1.0.15" });
    h.socket.push({ kind: "reply", id: b, ok: false, error: { reason: "nope" } });
    h.socket.end();
    expect(await ok).toEqual({ status: "ok", data: "1.0.15" });
    expect(await refused).toEqual({ status: "error", error: '{"reason":"nope"}' });
    expect(await lost).toEqual({ status: "error", error: DISCONNECTED });
  });

  it("rejects sent and queued calls when the socket goes, then reconnects with a capped backoff", async () => {
    const h = harness();
    const sent = track(h.client.invoke("sent"));
    h.socket.accept();
    h.socket.end();
    // Made after the drop: waits for the next attempt, and fails with it.
    const queued = track(h.client.invoke("queued"));
    const queuedEmit = track(h.client.emit("e"));
    await flush();
    expect(sent.result).toEqual({ state: "rejected", reason: DISCONNECTED });
    expect(queued.result.state).toBe("pending");

    // Every refused attempt doubles the wait, up to the cap.
    const waits: number[] = [];
    for (let attempt = 0; attempt < 6; attempt++) {
      const before = h.sockets.length;
      let waited = 0;
      while (h.sockets.length === before) {
        await vi.advanceTimersByTimeAsync(50);
        waited += 50;
        if (waited > 5000) throw new Error(`no reconnect attempt ${attempt} within 5 s`);
      }
      waits.push(waited);
      if (attempt === 0) {
        h.socket.end();
        await flush();
        expect(queued.result).toEqual({ state: "rejected", reason: DISCONNECTED });
        expect(queuedEmit.result).toEqual({ state: "rejected", reason: DISCONNECTED });
      } else if (attempt < 5) {
        h.socket.end();
      }
    }
    expect(waits).toEqual([100, 200, 400, 800, 1000, 1000]);

    // An accepted connection serves calls again and resets the backoff.
    h.socket.accept();
    const again = track(h.client.invoke("again"));
    const [againId] = h.socket.invokeIds();
    h.socket.push({ kind: "reply", id: againId, ok: true, data: "ok" });
    await flush();
    expect(again.result).toEqual({ state: "resolved", value: "ok" });

    const before = h.sockets.length;
    h.socket.end();
    await vi.advanceTimersByTimeAsync(100);
    expect(h.sockets).toHaveLength(before + 1);
  });

  it("ids never repeat across connections", async () => {
    const h = harness();
    const ids: number[] = [];
    for (let round = 0; round < 3; round++) {
      const calls = [h.client.invoke("a"), h.client.invoke("b")].map((p) => p.catch(() => {}));
      if (round > 0) await vi.advanceTimersByTimeAsync(1000);
      h.socket.accept();
      ids.push(...h.socket.invokeIds());
      h.socket.end();
      await Promise.all(calls);
    }
    expect(ids).toHaveLength(6);
    expect(new Set(ids).size).toBe(6);
  });

  it("counts listeners per event: one listen for the first, one unlisten for the last", async () => {
    const h = harness();
    h.client.invoke("warm-up").catch(() => {});
    h.socket.accept();
    const subscriptions = () => h.socket.frames().filter((f) => f.kind === "listen" || f.kind === "unlisten");

    const seenA: unknown[] = [];
    const seenB: unknown[] = [];
    const seenOnce: unknown[] = [];
    const offA = await h.client.listen<number>("level", (e) => seenA.push(e));
    const offB = await h.client.listen<number>("level", (e) => seenB.push(e.payload));
    await h.client.once<number>("level", (e) => seenOnce.push(e.payload));
    await h.client.listen("other", () => {
      throw new Error("must not be called");
    });
    expect(subscriptions()).toEqual([
      { kind: "listen", event: "level" },
      { kind: "listen", event: "other" },
    ]);

    h.socket.push({ kind: "event", event: "level", payload: 0.5, source: "core" });
    h.socket.push({ kind: "event", event: "level", payload: 0.7, source: "recorder" });
    expect(seenA).toEqual([
      { event: "level", payload: 0.5, source: "core" },
      { event: "level", payload: 0.7, source: "recorder" },
    ]);
    expect(seenB).toEqual([0.5, 0.7]);
    expect(seenOnce).toEqual([0.5]);

    offA();
    offA();
    expect(subscriptions()).toHaveLength(2);
    offB();
    expect(subscriptions().slice(2)).toEqual([{ kind: "unlisten", event: "level" }]);

    h.socket.push({ kind: "event", event: "level", payload: 0.9, source: "core" });
    expect(seenB).toEqual([0.5, 0.7]);

    await h.client.listen("level", () => {});
    expect(subscriptions().slice(3)).toEqual([{ kind: "listen", event: "level" }]);
  });

  it("re-sends the current listen set after a reconnect, once per event", async () => {
    const h = harness();
    await h.client.listen("a", () => {});
    await h.client.listen("a", () => {});
    const offB = await h.client.listen("b", () => {});
    h.socket.accept();
    expect(h.socket.frames()).toEqual([
      { kind: "listen", event: "a" },
      { kind: "listen", event: "b" },
    ]);

    h.socket.end();
    offB(); // gone while disconnected: the new connection never hears of it
    await h.client.listen("c", () => {});
    await vi.advanceTimersByTimeAsync(100);
    expect(h.sockets).toHaveLength(2);
    h.socket.accept();
    expect(h.socket.frames()).toEqual([
      { kind: "listen", event: "a" },
      { kind: "listen", event: "c" },
    ]);

    const got: unknown[] = [];
    await h.client.listen("c", (e) => got.push(e.payload));
    h.socket.push({ kind: "event", event: "c", payload: "after reconnect", source: "core" });
    expect(got).toEqual(["after reconnect"]);
  });

  it.each([
    {
      name: "a view into a larger buffer sends only its window",
      body: new Uint8Array([9, 9, 1, 2, 3, 9]).subarray(2, 5),
      bytes: [1, 2, 3],
    },
    { name: "an ArrayBuffer", body: new Uint8Array([0, 255, 128]).buffer, bytes: [0, 255, 128] },
    { name: "an empty body", body: new Uint8Array(0), bytes: [] },
  ])("lays out a raw-body invoke as length, JSON header, body: $name", async ({ body, bytes }) => {
    const h = harness();
    // Non-ASCII and long: the length must count UTF-8 bytes and need more than one byte.
    const headers = { "x-file-type": "audio/wav", "x-file-name": `réunion-${"ü".repeat(200)}.wav` };
    const done = track(h.client.invokeRaw("transcribe_file", body, headers));
    h.socket.accept();

    const frame = h.socket.sent[0];
    expect(frame).toBeInstanceOf(Uint8Array);
    const decoded = decodeBinary(frame as Uint8Array);
    expect(decoded.header).toEqual({ kind: "invoke", id: expect.any(Number), cmd: "transcribe_file", headers });
    expect(Object.keys(decoded.header)).toEqual(["kind", "id", "cmd", "headers"]);
    expect(decoded.body).toEqual(bytes);

    h.socket.push({ kind: "reply", id: decoded.header.id, ok: true, data: "text" });
    await flush();
    expect(done.result).toEqual({ state: "resolved", value: "text" });
  });

  it("fails an oversized call alone instead of sending a frame the core would close the socket over", async () => {
    const h = harness();
    const other = track(h.client.invoke("other"));
    h.socket.accept();
    await expect(h.client.invoke("big", { blob: "x".repeat(MAX_TEXT_FRAME_BYTES) })).rejects.toMatch(/frame limit/);
    await expect(h.client.emit("big", "é".repeat(MAX_TEXT_FRAME_BYTES / 2 + 1))).rejects.toMatch(/frame limit/);
    expect(h.socket.sent).toHaveLength(1);
    h.socket.push({ kind: "reply", id: h.socket.invokeIds()[0], ok: true, data: null });
    await flush();
    expect(other.result).toEqual({ state: "resolved", value: null });
  });

  it("without a window in the page address, fails calls at once and never connects", async () => {
    const h = harness(null);
    await expect(h.client.invoke("x")).rejects.toBe(UNAVAILABLE);
    await expect(h.client.invokeRaw("x", new Uint8Array(1), {})).rejects.toBe(UNAVAILABLE);
    await expect(h.client.emit("x")).rejects.toBe(UNAVAILABLE);
    await h.client.listen("x", () => {});
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.sockets).toHaveLength(0);
  });
});

describe("events only the core raises", () => {
  it("are believed only with the source \"core\"; other events keep the source they carry", async () => {
    const h = harness();
    const seen: Array<[string, unknown, string]> = [];
    for (const event of ["native-auth://state", "account-gate-message", "dev-log", "setting-changed"]) {
      await h.client.listen<unknown>(event, (e) => seen.push([e.event, e.payload, e.source]));
    }
    h.socket.accept();
    const rows: Array<{ event: string; source?: string }> = [
      { event: "native-auth://state", source: "core" },
      { event: "native-auth://state", source: "main" },
      { event: "native-auth://state" },
      { event: "account-gate-message", source: "tray-popover" },
      { event: "dev-log", source: "visualizer" },
      { event: "dev-log", source: "core" },
      { event: "setting-changed", source: "tray-popover" },
      { event: "setting-changed" },
    ];
    rows.forEach((row, n) => h.socket.push({ kind: "event", payload: n, ...row }));
    expect(seen).toEqual([
      ["native-auth://state", 0, "core"],
      ["dev-log", 5, "core"],
      ["setting-changed", 6, "tray-popover"],
      ["setting-changed", 7, ""],
    ]);
  });
});

describe("bridgeUrlFor", () => {
  it("names the window and carries no secret: the page's cookie authenticates it", () => {
    const at = (search: string) => bridgeUrlFor({ protocol: "http:", host: "127.0.0.1:4000", search });
    expect(at("?label=tray-popover&t=0123abcd")).toBe("ws://127.0.0.1:4000/bridge?label=tray-popover");
    expect(at("?label=a%26b")).toBe("ws://127.0.0.1:4000/bridge?label=a%26b");
    expect(at("?t=0123abcd")).toBeNull();
  });

  it("carries a native window's page key, and nothing for a missing one", () => {
    const at = (key: unknown) => bridgeUrlFor({ protocol: "http:", host: "127.0.0.1:4000", search: "?label=main" }, key);
    expect(at("00ff")).toBe("ws://127.0.0.1:4000/bridge?label=main&key=00ff");
    expect(at(undefined)).toBe("ws://127.0.0.1:4000/bridge?label=main");
    expect(at("")).toBe("ws://127.0.0.1:4000/bridge?label=main");
    expect(at(42)).toBe("ws://127.0.0.1:4000/bridge?label=main");
  });
});

describe("listenUntilStopped", () => {
  it.each([
    { name: "stopped after the registration completed", stopFirst: false },
    { name: "stopped while the registration was still on its way", stopFirst: true },
  ])("$name: the handler is unregistered exactly once", async ({ stopFirst }) => {
    let registered: (u: Unlisten) => void = () => {};
    const unlisten = vi.fn();
    const handler = vi.fn();
    const listenTo = vi.fn((_event: string, _handler: (e: unknown) => void) => new Promise<Unlisten>((resolve) => (registered = resolve)));
    const stop = listenUntilStopped(listenTo, "system-did-wake", handler);
    expect(listenTo).toHaveBeenCalledWith("system-did-wake", handler);
    if (stopFirst) stop();
    registered(unlisten);
    await Promise.resolve();
    expect(unlisten).toHaveBeenCalledTimes(stopFirst ? 1 : 0);
    if (!stopFirst) stop();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});
