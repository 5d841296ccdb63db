// The rounded symbols the cards draw, by symbol name ("clear_day", "weather_snowy"...), from the
// Material Symbols set: only the glyphs named here end up in the build.
import air from "@iconify-icons/material-symbols/air-rounded";
import clearDay from "@iconify-icons/material-symbols/clear-day-rounded";
import cloud from "@iconify-icons/material-symbols/cloud-rounded";
import thermostat from "@iconify-icons/material-symbols/device-thermostat-rounded";
import foggy from "@iconify-icons/material-symbols/foggy-rounded";
import humidity from "@iconify-icons/material-symbols/humidity-percentage-rounded";
import nightsStay from "@iconify-icons/material-symbols/nights-stay-rounded";
import partlyCloudyDay from "@iconify-icons/material-symbols/partly-cloudy-day-rounded";
import partlyCloudyNight from "@iconify-icons/material-symbols/partly-cloudy-night-rounded";
import rainy from "@iconify-icons/material-symbols/rainy-rounded";
import thunderstorm from "@iconify-icons/material-symbols/thunderstorm-rounded";
import waterDrop from "@iconify-icons/material-symbols/water-drop-rounded";
import snowy from "@iconify-icons/material-symbols/weather-snowy-rounded";
import info from "@iconify-icons/material-symbols/info-rounded";
import warning from "@iconify-icons/material-symbols/warning-rounded";
import error from "@iconify-icons/material-symbols/error-rounded";
import image from "@iconify-icons/material-symbols/hide-image-outline-rounded";
import vpn from "@iconify-icons/material-symbols/vpn-lock-rounded";

interface IconData {
  body: string;
  width?: number;
  height?: number;
}

const SYMBOLS: Record<string, IconData> = {
  air,
  clear_day: clearDay,
  clear_night: nightsStay,
  cloudy: cloud,
  device_thermostat: thermostat,
  foggy,
  humidity_percentage: humidity,
  partly_cloudy_day: partlyCloudyDay,
  partly_cloudy_night: partlyCloudyNight,
  rainy,
  thunderstorm,
  water_drop: waterDrop,
  weather_snowy: snowy,
  info,
  warning,
  error,
  hide_image: image,
  vpn_lock: vpn,
};

/** One symbol, drawn in the current text colour; `data-icon` keeps its name. */
export function SymbolIcon({ name, size = 20, className }: { name: string; size?: number; className?: string }) {
  const icon = SYMBOLS[name] ?? SYMBOLS.clear_day;
  return (
    <svg
      className={className ? `symbol-icon ${className}` : "symbol-icon"}
      data-icon={name}
      width={size}
      height={size}
      viewBox={`0 0 ${icon.width ?? 24} ${icon.height ?? 24}`}
      aria-hidden="true"
      // The glyphs are the icon package's own path data, never outside text.
      dangerouslySetInnerHTML={{ __html: icon.body }}
    />
  );
}
