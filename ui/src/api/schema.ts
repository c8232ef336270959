// A tiny runtime description of the backend's JSON replies. The TypeScript types of the records
// are inferred from these descriptions, so the contract test that validates real replies against
// them also checks the types the views compile against. Hand-written because the shapes need one
// thing general validators do not check: the exact key order of every record.

export interface Schema<T> {
  readonly label: string;
  /** Appends one message per mismatch, each prefixed with the JSON path. */
  check(value: unknown, path: string, errors: string[]): void;
  /** Carries the inferred type only; never set at run time. */
  readonly _type?: T;
}

export type Infer<S> = S extends Schema<infer T> ? T : never;

function describe(value: unknown): string {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  return typeof value;
}

function leaf<T>(label: string, test: (value: unknown) => boolean): Schema<T> {
  return {
    label,
    check(value, path, errors) {
      if (!test(value)) errors.push(`${path}: expected ${label}, got ${describe(value)}`);
    },
  };
}

export const str = leaf<string>('string', (v) => typeof v === 'string');
export const bool = leaf<boolean>('boolean', (v) => typeof v === 'boolean');
/** A JSON integer that fits an unsigned 32-bit id. */
export const u32 = leaf<number>(
  'unsigned 32-bit integer',
  (v) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 0xffffffff,
);
/** An unsigned 64-bit count or byte size (exact in JS up to 2^53, far beyond any real size). */
export const u64 = leaf<number>(
  'unsigned integer',
  (v) => Number.isInteger(v) && (v as number) >= 0,
);
/** A floating value: the backend writes a non-finite one as null. */
export const float = leaf<number | null>(
  'number or null',
  (v) => v === null || (typeof v === 'number' && Number.isFinite(v)),
);
export const nul = leaf<null>('null', (v) => v === null);

export function oneOf<const W extends readonly string[]>(...words: W): Schema<W[number]> {
  return leaf<W[number]>(
    words.map((w) => JSON.stringify(w)).join(' | '),
    (v) => typeof v === 'string' && words.includes(v),
  );
}

export function nullable<T>(inner: Schema<T>): Schema<T | null> {
  return {
    label: `${inner.label} or null`,
    check(value, path, errors) {
      if (value !== null) inner.check(value, path, errors);
    },
  };
}

export function arr<T>(item: Schema<T>): Schema<T[]> {
  return {
    label: `array of ${item.label}`,
    check(value, path, errors) {
      if (!Array.isArray(value)) {
        errors.push(`${path}: expected array, got ${describe(value)}`);
        return;
      }
      value.forEach((element, i) => item.check(element, `${path}[${i}]`, errors));
    },
  };
}

export function tuple<const S extends readonly Schema<unknown>[]>(
  ...items: S
): Schema<{ -readonly [K in keyof S]: Infer<S[K]> }> {
  return {
    label: `[${items.map((s) => s.label).join(', ')}]`,
    check(value, path, errors) {
      if (!Array.isArray(value) || value.length !== items.length) {
        errors.push(`${path}: expected an array of ${items.length}, got ${describe(value)}`);
        return;
      }
      items.forEach((s, i) => s.check(value[i], `${path}[${i}]`, errors));
    },
  };
}

/** The same schema under a name of its own, as the backend's command description calls it. */
export function named<T>(name: string, inner: Schema<T>): Schema<T> {
  return { label: name, check: (value, path, errors) => inner.check(value, path, errors) };
}

type Fields = Record<string, Schema<unknown>>;

/** A record: exactly these keys, in this order. */
export function record<F extends Fields>(
  name: string,
  fields: F,
): Schema<{ [K in keyof F]: Infer<F[K]> }> & { readonly keys: string[] } {
  const keys = Object.keys(fields);
  return {
    label: name,
    keys,
    check(value, path, errors) {
      if (typeof value !== 'object' || value === null || Array.isArray(value)) {
        errors.push(`${path}: expected ${name} object, got ${describe(value)}`);
        return;
      }
      const got = Object.keys(value);
      if (got.join(',') !== keys.join(',')) {
        errors.push(`${path}: ${name} keys [${got.join(', ')}], expected [${keys.join(', ')}]`);
      }
      for (const key of keys) {
        if (key in value) {
          fields[key]!.check((value as Record<string, unknown>)[key], `${path}.${key}`, errors);
        }
      }
    },
  };
}

/** Every mismatch between a value and a schema; empty when the value conforms. */
export function validate(schema: Pick<Schema<unknown>, 'check'>, value: unknown): string[] {
  const errors: string[] = [];
  schema.check(value, '$', errors);
  return errors;
}
