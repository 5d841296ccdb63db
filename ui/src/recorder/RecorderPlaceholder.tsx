/** Stands in for the recorder window until it is built. */
export function RecorderPlaceholder() {
  return (
    <div data-window-view="recorder" className="view">
      <h1>Recorder</h1>
    </div>
  );
}
