// Records the native commands take and return, with the JSON keys they travel under: one file per feature,
// re-exported here so that features import every record from the wire module.
export * from "./types/common";
export * from "./types/scan";
export * from "./types/query";
export * from "./types/cleanup";
export * from "./types/junk";
export * from "./types/dupes";
export * from "./types/apps";
export * from "./types/security";
export * from "./types/history";
export * from "./types/system";
export * from "./types/agents";
export * from "./types/watch";
