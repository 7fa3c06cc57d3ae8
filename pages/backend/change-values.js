// Values of a row change arrive as text; the column types say what they really are.

const NUMBER_TYPES = new Set(["int2", "int4", "int8", "float4", "float8", "numeric", "oid"]);

function toNumber(value) {
  if (typeof value !== "string") return value;
  const number = Number.parseFloat(value);
  return Number.isNaN(number) ? value : number;
}

function toArray(value, elementType, log) {
  if (typeof value !== "string" || !value.startsWith("{") || !value.endsWith("}")) return value;
  const inner = value.slice(1, -1);
  let items;
  try {
    items = JSON.parse(`[${inner}]`);
  } catch {
    items = inner === "" ? [] : inner.split(",");
  }
  return items.map((item) => convertValue(elementType, item, log));
}

/** Converts one value by its column's type name. */
export function convertValue(type, value, log = console) {
  if (typeof type !== "string") return value;
  if (type.startsWith("_")) return toArray(value, type.slice(1), log);
  if (type === "bool") {
    if (value === "t") return true;
    if (value === "f") return false;
    return value;
  }
  if (NUMBER_TYPES.has(type)) return toNumber(value);
  if (type === "json" || type === "jsonb") {
    if (typeof value !== "string") return value;
    try {
      return JSON.parse(value);
    } catch (error) {
      log.log(`JSON parse error: ${error.message}`);
      return value;
    }
  }
  if (type === "timestamp") return typeof value === "string" ? value.replace(" ", "T") : value;
  return value;
}

/** Converts every value of a row whose column is described in `columns`. */
export function convertRow(columns, row, log = console) {
  const result = {};
  if (typeof row !== "object" || row === null) return result;
  const types = new Map((Array.isArray(columns) ? columns : []).map((column) => [column?.name, column?.type]));
  for (const [name, value] of Object.entries(row)) {
    result[name] = types.has(name) ? convertValue(types.get(name), value, log) : value;
  }
  return result;
}

/** The object a postgres_changes binding's callback receives. */
export function toChangePayload(data, log = console) {
  const type = data.type;
  return {
    schema: data.schema,
    table: data.table,
    commit_timestamp: data.commit_timestamp,
    eventType: type,
    new: type === "INSERT" || type === "UPDATE" ? convertRow(data.columns, data.record, log) : {},
    old: type === "UPDATE" || type === "DELETE" ? convertRow(data.columns, data.old_record, log) : {},
    errors: data.errors,
  };
}
