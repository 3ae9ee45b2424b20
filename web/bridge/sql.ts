import { invoke } from "./core";

export interface QueryResult {
  lastInsertId: number;
  rowsAffected: number;
}

/** The page-side handle of one database the SQL plugin has loaded. */
export class Database {
  /** The key the host returned from load (the connection string). */
  path: string;

  constructor(path: string) {
    this.path = path;
  }

  /** Opens (and on first use creates) a database, e.g. "sqlite:metadata.db". */
  static async load(path: string): Promise<Database> {
    const key = await invoke<string>("plugin:sql|load", { db: path });
    return new Database(key);
  }

  /** Runs a statement that returns no rows; values bind to its "?" parameters. */
  async execute(query: string, bindValues?: unknown[]): Promise<QueryResult> {
    const [rowsAffected, lastInsertId] = await invoke<[number, number]>("plugin:sql|execute", {
      db: this.path,
      query,
      values: bindValues ?? [],
    });
    return { lastInsertId, rowsAffected };
  }

  /** Runs a query; the reply is the list of row objects keyed by column name. */
  async select<T>(query: string, bindValues?: unknown[]): Promise<T> {
    return invoke<T>("plugin:sql|select", {
      db: this.path,
      query,
      values: bindValues ?? [],
    });
  }

  /** Closes the database `db`, or every loaded database when none is named. */
  async close(db?: string): Promise<boolean> {
    return invoke<boolean>("plugin:sql|close", { db });
  }
}
