import { useEffect, useState } from "react";

/** A call settings store's record, kept current through its subscription. */
export function useStore<T>(get: () => T, subscribe: (listener: (value: T) => void) => () => void): T {
  const [value, setValue] = useState(get);
  useEffect(() => {
    setValue(get());
    return subscribe(setValue);
  }, [get, subscribe]);
  return value;
}
