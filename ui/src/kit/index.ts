// The interface kit: the shared views and effects every page is built from. Import from here.
export { LogoMark, MAKER, PRODUCT_SITE, SUPPORT_EMAIL, Wordmark } from "./brand";
export { ConfirmDialog, type ConfirmAction, type ConfirmDialogProps, type ActionTone } from "./ConfirmDialog";
export { bounce, pressSquish, prefersReducedMotion, squishOnPress, stretchToward } from "./effects";
export { FilterMenu, type FilterOption } from "./FilterMenu";
export { GlassSlider } from "./GlassSlider";
export { Glyph, Icon, NavIcon, SettingsIcon, type KitIconName, type SettingsIconName } from "./icons";
export {
  HandArrow,
  KIT_PALETTE,
  LeadHeading,
  PageHeader,
  PageTitle,
  SettingRow,
  SettingsSection,
  VoicePhrase,
} from "./layout";
export { NavIndicator } from "./NavIndicator";
export { PAGE_TONES, PageToneControl, pageToneAttribute, readPageTone, writePageTone, type PageTone } from "./PageToneControl";
export { InfoTooltip, SettingsRow } from "./SettingsWidgets";
export { Switch, ToggleSwitch } from "./Switch";
export { SyncButton, type SyncButtonProps } from "./SyncButton";
export { TagField, type VocabularyTag } from "./TagField";
