// A stand-in for the overlay's way to the core: it records the commands, answers them from a
// table, and replays events as the core (or another window) would raise them.
import type { ArgsParameter, CommandAnswer, CommandName, EventName, EventPayload } from "../bridge";
import type { OverlayBridge } from "../overlay/window/controller";

export class FakeOverlayBridge implements OverlayBridge {
  readonly calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  readonly opened: string[] = [];
  answers: Record<string, unknown> = {
    has_account_session: true,
    visualizer_layout: { notch: false, notchWidth: 0, barHeight: 0, topTaken: false },
    set_visualizer_glass_regions: false,
    get_platform_info: { defaultHotkeys: { command: "Option+Shift+Space" } },
    assistant_services: { speedTestUrl: null, groundingRedirectHost: "vertexaisearch.cloud.google.com", weatherProviderHome: "https://open-meteo.com/" },
    speed_test_vpn_active: false,
  };
  failing = new Set<string>();
  private readonly handlers = new Map<string, Set<(payload: unknown, fromCore: boolean) => void>>();

  invoke<K extends CommandName>(cmd: K, ...rest: ArgsParameter<K>): Promise<CommandAnswer<K>> {
    const args = rest[0] as Record<string, unknown> | undefined;
    this.calls.push(args === undefined ? { cmd } : { cmd, args });
    if (this.failing.has(cmd)) return Promise.reject(`${cmd} refused`);
    // The table answers what the test put there, shaped or not: the overlay reads answers defensively.
    return Promise.resolve((this.answers[cmd] ?? null) as CommandAnswer<K>);
  }

  listen<K extends EventName>(event: K, handler: (payload: EventPayload<K>, fromCore: boolean) => void): () => void {
    const heard = handler as (payload: unknown, fromCore: boolean) => void;
    if (!this.handlers.has(event)) this.handlers.set(event, new Set());
    this.handlers.get(event)!.add(heard);
    return () => this.handlers.get(event)?.delete(heard);
  }

  openUrl(url: string): void {
    this.opened.push(url);
  }

  emit(event: string, payload: unknown = null, fromCore = true): void {
    for (const h of this.handlers.get(event) ?? []) h(payload, fromCore);
  }

  /** The arguments of every call of `cmd`, in order. */
  argsOf(cmd: string): (Record<string, unknown> | undefined)[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}
