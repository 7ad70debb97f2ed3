export * from "./format";
export * from "./untouched";
