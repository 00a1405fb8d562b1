import { lazy, type ComponentType, type LazyExoticComponent } from "react";

/** A page loaded from its chunk's export of the same name. */
export function lazyPage<Name extends string>(
  load: () => Promise<Record<Name, ComponentType>>,
  name: Name,
): LazyExoticComponent<ComponentType> {
  return lazy(async () => ({ default: (await load())[name] }));
}
