// The session lock. Through the page's lock manager documents of one origin take turns; within
// one client, calls made while the client already holds (or is waiting for) the lock queue
// behind the running one and run inside the same hold, so the lock is never asked for twice.

/** What `run` resolves to when `ifAvailable` was asked and another document holds the lock. */
export const LOCK_SKIPPED = Symbol("lock skipped");

export function createSessionLock(name, locks) {
  const queue = [];
  let active = false;

  async function drain(first) {
    for (let job = first; job; job = queue.shift()) {
      try {
        job.resolve(await job.fn());
      } catch (error) {
        job.reject(error);
      }
    }
    active = false;
  }

  function acquire(job, ifAvailable) {
    if (!locks || typeof locks.request !== "function") {
      // Always start on a later turn, as the lock manager does: work begun while a client is
      // being created must not run before its creator can listen to it.
      Promise.resolve().then(() => drain(job));
      return;
    }
    const lockOptions = ifAvailable ? { mode: "exclusive", ifAvailable: true } : { mode: "exclusive" };
    let entered = false;
    Promise.resolve()
      .then(() =>
        locks.request(name, lockOptions, async (lock) => {
          entered = true;
          if (lock === null) {
            job.resolve(LOCK_SKIPPED);
            const next = queue.shift();
            if (next) acquire(next, false);
            else active = false;
            return;
          }
          await drain(job);
        }),
      )
      .catch(() => {
        // The lock manager refused the request itself: keep the calls of this client in order
        // without it rather than losing them.
        if (!entered) drain(job);
      });
  }

  return {
    /**
     * Runs fn under the lock and resolves to its result. With ifAvailable, gives LOCK_SKIPPED
     * when another document holds the lock; behind this client's own calls it still waits.
     */
    run(fn, { ifAvailable = false } = {}) {
      return new Promise((resolve, reject) => {
        const job = { fn, resolve, reject };
        if (active) {
          queue.push(job);
          return;
        }
        active = true;
        acquire(job, ifAvailable);
      });
    },
    get held() {
      return active;
    },
  };
}
