// Reading objects that come from outside (the native side, the service) by
// the types of their fields: a table maps each field the page reads to the
// `typeof` it must have; a number must also be finite.

/** Whether a value has the type a field table names. */
export function hasType(value, type) {
  return typeof value === type && (type !== 'number' || Number.isFinite(value))
}

/** Whether every field of the table that the object carries has its type. */
export function fieldsHaveTypes(object, fields) {
  return Object.entries(fields).every(
    ([key, type]) => !(key in object) || hasType(object[key], type),
  )
}

/** A copy of the object without the fields of the table that have another type. */
export function withoutMistypedFields(object, fields) {
  const copy = { ...object }
  for (const [key, type] of Object.entries(fields)) {
    if (key in copy && !hasType(copy[key], type)) delete copy[key]
  }
  return copy
}
