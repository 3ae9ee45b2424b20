import { TimelineRepository } from "./TimelineRepository";

/**
 * The page's one storage service. Its methods live in layers by concern:
 * start-up and schema (StorageCore), tracked files and backup copies
 * (FileTracking), sessions (SessionRepository), timeline and chat
 * (TimelineRepository).
 */
export class StorageService extends TimelineRepository {
  private static instance: StorageService | undefined;

  private constructor() {
    super();
  }

  static getInstance(): StorageService {
    if (!StorageService.instance) StorageService.instance = new StorageService();
    return StorageService.instance;
  }
}
