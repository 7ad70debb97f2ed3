export {
  Flags,
  Kind,
  REMAINDER_ID,
  SliceError,
  isRemainderRow,
  parseSlice,
  sliceName,
  type ViewSlice,
} from "./reader";
