// The platform record for a window's views: the held record at once, then the core's answer.
// A failed ask keeps the held record (the built-in one until some load succeeded).
import { useEffect, useState } from "react";
import { currentPlatformInfo, loadPlatformInfo, type PlatformInfo } from "./platformInfo";

export function usePlatformInfo(): PlatformInfo {
  const [info, setInfo] = useState<PlatformInfo>(currentPlatformInfo);
  useEffect(() => {
    let live = true;
    loadPlatformInfo().then(
      (loaded) => {
        if (live) setInfo(loaded);
      },
      () => {
        if (live) setInfo(currentPlatformInfo());
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return info;
}
