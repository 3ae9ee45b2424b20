// Telling the user that a change did not reach storage. What is on screen
// stays as it is; the box says which store missed it.

/** The calendar's own stored state, the one it loads at start, refused the change. */
export const UNSAVED_TEXT = "Your changes could not be saved. They stay on screen but may be lost when the calendar closes.";

/** The same, when the storage refused the change for want of room. */
export const STORAGE_FULL_TEXT =
  "Your changes could not be saved: the calendar's storage is full. They stay on screen but may be lost when the calendar closes; what was saved before stays saved. Delete sessions you no longer need to make room, then make your change again.";

/** The state took the change, the sessions' copy in the database did not. */
export const DATABASE_BEHIND_TEXT =
  "Your changes are saved, but the calendar's database copy of your sessions could not be updated and is now behind. It will be tried again at your next change.";

/**
 * One box per failure: a store that keeps failing would otherwise put one up
 * on every change. After a write has worked, the next failure tells again.
 */
export class UnsavedNotice {
  private failing = false;

  constructor(
    private readonly text: string,
    private readonly tell: (text: string) => void = (text) => window.alert(text),
  ) {}

  /** `text` names a cause the general text does not. */
  failed(text = this.text): void {
    if (this.failing) return;
    this.failing = true;
    this.tell(text);
  }

  saved(): void {
    this.failing = false;
  }
}
