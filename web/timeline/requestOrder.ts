// Ordering guards for storage calls whose replies can come back in any order.

/** Numbered requests of which only the newest counts. */
export class LatestRequest {
  private newest = 0;

  /** Starts a request and returns its number. */
  start(): number {
    return ++this.newest;
  }

  isNewest(request: number): boolean {
    return request === this.newest;
  }
}

/**
 * Counts the panel's own changes of a list it also reads from storage. A read
 * taken before a change may answer after it; such a reply is older than the
 * list shown, so its reader reads again instead of showing it.
 */
export class LocalChanges {
  private count = 0;

  note(): void {
    this.count++;
  }

  /** A mark to compare with later. */
  mark(): number {
    return this.count;
  }

  since(mark: number): boolean {
    return this.count !== mark;
  }
}

interface Waiting<V> {
  value: V;
  settle: (written: boolean) => void;
  fail: (error: unknown) => void;
}

/**
 * Writes per key one after another. While a write for a key runs, only the
 * newest value submitted for it waits; values it replaced are never written.
 * So the value that ends in storage is the last one submitted.
 */
export class LastValueWriter<K, V> {
  private readonly running = new Set<K>();
  private readonly waiting = new Map<K, Waiting<V>>();

  constructor(private readonly write: (key: K, value: V) => Promise<void>) {}

  /** Resolves true once this value is written, false when a newer one replaced it first; rejects when its write fails. */
  submit(key: K, value: V): Promise<boolean> {
    return new Promise<boolean>((settle, fail) => {
      this.waiting.get(key)?.settle(false);
      this.waiting.set(key, { value, settle, fail });
      if (!this.running.has(key)) void this.drain(key);
    });
  }

  private async drain(key: K): Promise<void> {
    this.running.add(key);
    try {
      for (let next = this.waiting.get(key); next; next = this.waiting.get(key)) {
        this.waiting.delete(key);
        try {
          await this.write(key, next.value);
          next.settle(true);
        } catch (error) {
          next.fail(error);
        }
      }
    } finally {
      this.running.delete(key);
    }
  }
}
