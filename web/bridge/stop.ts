// What the page still has to do before the program ends. Every store with
// work in hand (a write put off to the next frame, a mirror pass under way,
// a copy being made) registers here; the host's stop road and the page's own
// `pagehide` both run `finishPendingWork`, and the host ends the program once
// it settles (or once its own limit has passed).

export type PendingWork = () => void | Promise<unknown>;

const pending = new Set<PendingWork>();

/** Registers work to finish before a stop; returns the function that takes it back. */
export function onStop(finish: PendingWork): () => void {
  pending.add(finish);
  return () => {
    pending.delete(finish);
  };
}

/**
 * Runs every registered piece of work, in the order it registered, and waits
 * for all of them. A failure of one is logged and does not keep the others
 * from running.
 */
export async function finishPendingWork(): Promise<void> {
  const running: Promise<unknown>[] = [];
  for (const finish of [...pending]) {
    try {
      running.push(Promise.resolve(finish()));
    } catch (error) {
      running.push(Promise.reject(error));
    }
  }
  for (const outcome of await Promise.allSettled(running)) {
    if (outcome.status === "rejected") console.error("Failed to finish before the stop:", outcome.reason);
  }
}

// The page's own unload, and the host's request before it ends the program.
if (typeof window !== "undefined") {
  window.addEventListener("pagehide", () => void finishPendingWork());
  globalThis.__CAIRN_INTERNALS__?.setStopHandler?.(finishPendingWork);
}
