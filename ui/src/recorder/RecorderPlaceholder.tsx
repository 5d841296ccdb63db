import { startWindowDrag } from "../platform/windowDrag";

/** Stands in for the recorder window until it is built; pressing anywhere on it moves the window. */
export function RecorderPlaceholder() {
  return (
    <div data-window-view="recorder" className="view" onMouseDown={(event) => startWindowDrag(event)}>
      <h1>Recorder</h1>
    </div>
  );
}
