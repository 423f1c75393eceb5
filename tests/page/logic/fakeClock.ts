/** A clock that moves only when a test says so, behind the timers the page's schedulers take. */
import type { TimerId, Timers } from '../../../page/logic/timers.ts';

interface Pending {
  due: number;
  work: () => void;
  /** Set for an interval: its next run comes this long after the last. */
  period?: number;
}

export class FakeClock implements Timers {
  now = 0;
  private next = 1;
  private readonly pending = new Map<number, Pending>();

  setTimeout(work: () => void, delayMs: number): TimerId {
    return this.add({ due: this.now + delayMs, work });
  }

  setInterval(work: () => void, periodMs: number): TimerId {
    return this.add({ due: this.now + periodMs, work, period: periodMs });
  }

  clearTimeout(id: TimerId): void {
    this.pending.delete(id as unknown as number);
  }

  clearInterval(id: TimerId): void {
    this.pending.delete(id as unknown as number);
  }

  /** How many timers wait, so that a test sees a stopped one go. */
  get waiting(): number {
    return this.pending.size;
  }

  /** Moves the clock on, running every timer that falls due on the way, in order. */
  advance(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      const due = [...this.pending].sort(([, a], [, b]) => a.due - b.due)[0];
      if (!due || due[1].due > end) break;
      const [id, timer] = due;
      this.now = timer.due;
      if (timer.period === undefined) this.pending.delete(id);
      else timer.due += timer.period;
      timer.work();
    }
    this.now = end;
  }

  private add(timer: Pending): TimerId {
    const id = this.next++;
    this.pending.set(id, timer);
    return id as unknown as TimerId;
  }
}
