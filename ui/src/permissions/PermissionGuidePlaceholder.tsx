/** Stands in for the permission guide until it is built. */
export function PermissionGuidePlaceholder() {
  return (
    <div data-window-view="permission-guide" className="view">
      <h1>Permissions</h1>
    </div>
  );
}
