// The panel at the right while a draft is open.
import LoadingDots from "../LoadingDots";
import { WEEKDAY_NAMES } from "./constants";
import { clampedTimes, editsSession, formatSize, leadingInteger } from "./editor";
import { labelColor } from "./labels";
import { localDate } from "./time";
import type { LabelColor, LinkedItem, SessionDraft, SessionSlot } from "./types";
import type { SessionEditorState } from "./useSessionEditor";

export interface SessionEditorProps {
  editor: SessionEditorState;
  draft: SessionDraft;
  slots: readonly SessionSlot[];
  allLabels: readonly string[];
  labelColors: readonly LabelColor[];
}

const caption = "block mb-2 text-sm font-semibold text-gray-700";
const field =
  "bg-gray-50 border border-gray-200 rounded-lg focus:outline-none focus:ring-1 focus:ring-blue-400";
const timeInput = `w-14 text-center px-1 py-1 ${field}`;

export function SessionEditor({ editor, draft, slots, allLabels, labelColors }: SessionEditorProps) {
  const editing = editsSession(slots, draft);
  const canSave = editor.draftTitle.trim() !== "";
  const dateLine = `${WEEKDAY_NAMES[draft.day]}, ${localDate(draft.date).toLocaleDateString("en-US", {
    month: "short",
    day: "numeric",
    year: "numeric",
  })}`;
  const setTime = (key: "startHour" | "startMinute" | "endHour" | "endMinute", text: string) =>
    editor.setDraft(clampedTimes({ ...draft, [key]: leadingInteger(text) }));

  return (
    <aside className="w-96 shrink-0 h-full bg-white flex flex-col" style={{ borderLeft: "1px solid #F3F4F6" }}>
      <div className="flex-1 overflow-y-auto p-8">
        <h2 className="text-2xl font-semibold text-gray-900">{editing ? "Edit Session" : "New Session"}</h2>
        <p className="mt-1 mb-6 text-sm text-gray-500">{dateLine}</p>

        <section className="mb-6">
          <label className={caption} htmlFor="session-title">
            Title
          </label>
          <input
            id="session-title"
            autoFocus
            type="text"
            className={`w-full px-3 py-2 ${field}`}
            placeholder="What did you work on?"
            value={editor.draftTitle}
            onChange={(e) => editor.setDraftTitle(e.target.value)}
          />
        </section>

        <section className="mb-6">
          <span className={caption}>Time</span>
          <div className="flex items-center gap-2 text-sm text-gray-700">
            <input aria-label="Start hour" type="number" min="0" max="23" className={timeInput} value={draft.startHour} onChange={(e) => setTime("startHour", e.target.value)} />
            <span>:</span>
            <input aria-label="Start minute" type="number" min="0" max="59" step="15" className={timeInput} value={draft.startMinute} onChange={(e) => setTime("startMinute", e.target.value)} />
            <span>to</span>
            <input aria-label="End hour" type="number" min="0" max="23" className={timeInput} value={draft.endHour} onChange={(e) => setTime("endHour", e.target.value)} />
            <span>:</span>
            <input aria-label="End minute" type="number" min="0" max="59" step="15" className={timeInput} value={draft.endMinute} onChange={(e) => setTime("endMinute", e.target.value)} />
          </div>
        </section>

        <section className="mb-6">
          <span className={caption}>Labels</span>
          <div className="flex flex-wrap gap-2 mb-3">
            {allLabels.map((name) => {
              const color = labelColor(labelColors, name);
              const selected = editor.draftLabels.includes(name);
              return (
                <span key={name} className="flex items-center gap-1">
                  <button
                    type="button"
                    className="px-3 py-1 rounded-full text-xs font-medium"
                    style={{
                      background: selected ? color : `${color}20`,
                      color: selected ? "#FFFFFF" : color,
                      border: `2px solid ${color}`,
                    }}
                    onClick={() => editor.toggleLabel(name)}
                  >
                    {name}
                  </button>
                  <input
                    type="color"
                    title="Change color"
                    className="w-6 h-6 cursor-pointer"
                    value={color}
                    onChange={(e) => editor.setLabelColor(name, e.target.value)}
                  />
                </span>
              );
            })}
          </div>
          <div className="flex gap-2">
            <input
              type="text"
              className={`flex-1 px-3 py-2 text-sm ${field}`}
              placeholder="New label"
              value={editor.newLabelText}
              onChange={(e) => editor.setNewLabelText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") editor.addLabel();
              }}
            />
            <button type="button" className="px-4 py-2 text-sm bg-blue-500 text-white rounded-lg" onClick={editor.addLabel}>
              Add
            </button>
          </div>
        </section>

        <section className="mb-6">
          <span className={caption}>Linked Files</span>
          <div className="flex gap-2 mb-3">
            <button
              type="button"
              className="flex-1 px-3 py-2 text-sm bg-gray-500 text-white rounded-lg disabled:opacity-50"
              disabled={editor.choosing}
              onClick={() => void editor.addFiles()}
            >
              Add Files
            </button>
            <button
              type="button"
              className="flex-1 px-3 py-2 text-sm bg-gray-500 text-white rounded-lg disabled:opacity-50"
              disabled={editor.choosing || editor.trackingProgress !== null}
              onClick={() => void editor.addFolder()}
            >
              Add Folder
            </button>
          </div>
          {editor.trackingProgress && (
            <div className="mb-3 flex items-center gap-3 bg-blue-50 border border-blue-200 rounded-lg p-3">
              <div className="w-4 h-4 shrink-0 rounded-full border-2 border-blue-600 border-t-transparent animate-spin" />
              <div className="min-w-0">
                <div className="text-sm font-medium text-blue-700">
                  Loading
                  <LoadingDots />
                </div>
                {editor.trackingProgress.total > 0 && (
                  <div className="text-xs text-blue-600">
                    {editor.trackingProgress.current} / {editor.trackingProgress.total} files
                  </div>
                )}
                <div className="text-xs text-blue-500 truncate" title={editor.trackingProgress.fileName}>
                  {editor.trackingProgress.fileName}
                </div>
              </div>
            </div>
          )}
          <div className="flex flex-col gap-2">
            {editor.draftFiles.map((item) => (
              <LinkedItemRow key={item.id} item={item} editor={editor} />
            ))}
          </div>
        </section>

        <section className="mb-6">
          <label className={caption} htmlFor="session-notes">
            Notes
          </label>
          <textarea
            id="session-notes"
            rows={4}
            className={`w-full px-3 py-2 resize-none ${field}`}
            placeholder="Additional notes..."
            value={editor.draftNotes}
            onChange={(e) => editor.setDraftNotes(e.target.value)}
          />
        </section>

        <div className="pt-4 border-t border-gray-100 flex items-center justify-between">
          <div>
            {editing && (
              <button type="button" className="px-4 py-2 text-sm bg-red-500 text-white rounded-lg" onClick={() => void editor.deleteDraft()}>
                Delete
              </button>
            )}
          </div>
          <div className="flex gap-2">
            <button type="button" className="px-4 py-2 text-sm border border-gray-300 text-gray-700 rounded-lg" onClick={editor.cancelDraft}>
              Cancel
            </button>
            <button
              type="button"
              className="px-4 py-2 text-sm bg-blue-500 text-white rounded-lg disabled:opacity-50 disabled:cursor-not-allowed"
              disabled={!canSave}
              onClick={editor.saveDraft}
            >
              Save
            </button>
          </div>
        </div>
      </div>
    </aside>
  );
}

function LinkedItemRow({ item, editor }: { item: LinkedItem; editor: SessionEditorState }) {
  return (
    <div className="group flex items-start gap-2 bg-gray-50 border border-gray-100 rounded-lg text-xs hover:bg-gray-100" style={{ padding: 10 }}>
      <div className="flex-1 min-w-0 cursor-pointer" onClick={() => editor.openLinkedItem(item.path)}>
        <div className="flex items-center gap-1">
          <span className="font-medium truncate text-gray-800 group-hover:text-blue-600">{item.name}</span>
          {item.backupName ? (
            <span className="shrink-0 px-1 rounded text-[10px] bg-green-100 text-green-700" title={`Backed up: ${item.backupName}`}>
              ✓
            </span>
          ) : item.tracked ? (
            <span className="shrink-0 px-1 rounded text-[10px] bg-gray-100 text-gray-600" title="Tracked in database (no backup copy)">
              ✓ Tracked
            </span>
          ) : null}
        </div>
        <div className="text-[10px] text-gray-500 truncate">{item.path}</div>
        <div className="text-gray-400">{formatSize(item.size)}</div>
        {item.hash && (
          <div className="text-[10px] font-mono text-gray-400" title={`Hash: ${item.hash}`}>
            Hash: {item.hash.slice(0, 16)}...
          </div>
        )}
      </div>
      <div className="flex items-center gap-1 shrink-0">
        <button type="button" className="px-2 py-1 rounded text-[10px] bg-amber-700 text-white" title="Open file/folder" onClick={() => editor.openLinkedItem(item.path)}>
          Open
        </button>
        {item.backupName && (
          <button
            type="button"
            className="px-2 py-1 rounded text-[10px] bg-gray-500 text-white"
            title={`Open backup: ${item.backupName} (${item.isFullBackup ? "Full" : "Differential"})`}
            onClick={() => void editor.openBackup(item.backupName!)}
          >
            📸 Backup
          </button>
        )}
        <button type="button" className="text-lg leading-none text-gray-400 hover:text-red-500" title="Remove" onClick={() => editor.removeLinkedItem(item.id)}>
          ×
        </button>
      </div>
    </div>
  );
}
