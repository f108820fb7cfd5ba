// Compares our signalling .proto with the protocol package's generated field
// lists: every message, field and enum value we declare must exist there with
// the same number, name, kind, type, cardinality and oneof.
//
// usage: node check_fields.mjs <descriptor set written by protoc> [our package]
// The descriptor set comes from `protoc --descriptor_set_out=... signal.proto`.
import { readFileSync } from 'node:fs';
import { FileDescriptorSet, proto3 } from '@bufbuild/protobuf';
import * as protocol from '@livekit/protocol';

const THEIR_PACKAGE = 'livekit';

// FieldDescriptorProto.Type values that are not scalars.
const TYPE_GROUP = 10;
const TYPE_MESSAGE = 11;
const TYPE_ENUM = 14;
const LABEL_REPEATED = 3;

function theirTypes() {
  const messages = new Map();
  const enums = new Map();
  const addEnum = (e) => e && e.typeName && enums.set(e.typeName, e);
  for (const value of Object.values(protocol)) {
    if (value && typeof value === 'function' && value.typeName && value.fields) {
      messages.set(value.typeName, value);
      for (const f of value.fields.list()) {
        if (f.kind === 'enum') addEnum(f.T);
        if (f.kind === 'map' && f.V.kind === 'enum') addEnum(f.V.T);
      }
    } else if (value && typeof value === 'object') {
      try {
        addEnum(proto3.getEnumType(value));
      } catch {
        // not a registered enum object
      }
    }
  }
  return { messages, enums };
}

function kindOf(field) {
  if (field.type === TYPE_MESSAGE) return 'message';
  if (field.type === TYPE_ENUM) return 'enum';
  if (field.type === TYPE_GROUP) return 'group';
  return 'scalar';
}

export function check(descriptorBytes, ourPackage = 'zorvel.signal') {
  const { messages, enums } = theirTypes();
  const set = FileDescriptorSet.fromBinary(descriptorBytes);
  const problems = [];
  let checkedFields = 0;
  let checkedValues = 0;
  const toTheirs = (ours) => {
    const bare = ours.replace(/^\./, '');
    if (!bare.startsWith(ourPackage + '.')) return undefined;
    return THEIR_PACKAGE + bare.slice(ourPackage.length);
  };

  const checkEnum = (e, ourName) => {
    const theirName = toTheirs(ourName);
    const theirs = enums.get(theirName);
    if (!theirs) {
      problems.push(`enum ${ourName}: no ${theirName} in the protocol package`);
      return;
    }
    for (const v of e.value) {
      checkedValues++;
      const t = theirs.findNumber(v.number);
      if (!t) problems.push(`enum ${ourName}: value ${v.name} = ${v.number} is not in ${theirName}`);
      else if (t.name !== v.name) problems.push(`enum ${ourName}: ${v.number} is ${t.name} there, ${v.name} here`);
    }
  };

  // protoc writes `map<K, V> name = n` as a repeated field of a nested
  // NameEntry message {K key = 1; V value = 2;} marked as a map entry.
  const mapEntryOf = (m, f) => {
    if (f.type !== TYPE_MESSAGE || f.label !== LABEL_REPEATED) return undefined;
    const last = f.typeName.split('.').pop();
    return m.nestedType.find((n) => n.name === last && n.options?.mapEntry);
  };
  const checkMapEntry = (entry, t, where) => {
    const key = entry.field.find((x) => x.number === 1);
    const value = entry.field.find((x) => x.number === 2);
    if (key.type !== t.K) problems.push(`${where}: map key type ${key.type} here, ${t.K} there`);
    const valueKind = kindOf(value);
    if (valueKind !== t.V.kind) {
      problems.push(`${where}: map value is a ${valueKind} here, a ${t.V.kind} there`);
    } else if (valueKind === 'scalar' && value.type !== t.V.T) {
      problems.push(`${where}: map value type ${value.type} here, ${t.V.T} there`);
    } else if (valueKind !== 'scalar' && toTheirs(value.typeName) !== t.V.T.typeName) {
      problems.push(`${where}: map value type ${value.typeName} here, ${t.V.T.typeName} there`);
    }
  };

  const checkMessage = (m, ourName) => {
    const theirName = toTheirs(ourName);
    const theirs = messages.get(theirName);
    if (!theirs) {
      problems.push(`message ${ourName}: no ${theirName} in the protocol package`);
      return;
    }
    for (const f of m.field) {
      checkedFields++;
      const where = `${ourName}.${f.name} = ${f.number}`;
      const t = theirs.fields.find(f.number);
      if (!t) {
        problems.push(`${where}: ${theirName} has no field ${f.number}`);
        continue;
      }
      if (t.name !== f.name) problems.push(`${where}: field ${f.number} is named ${t.name} there`);
      const kind = kindOf(f);
      const entry = mapEntryOf(m, f);
      if (t.kind === 'map' || entry) {
        if (!entry) problems.push(`${where}: is a map there, not here`);
        else if (t.kind !== 'map') problems.push(`${where}: is a map here, a ${t.kind} there`);
        else checkMapEntry(entry, t, where);
        continue;
      }
      if (t.kind !== kind) {
        problems.push(`${where}: is a ${kind} here, a ${t.kind} there`);
        continue;
      }
      if (kind === 'scalar' && t.T !== f.type) problems.push(`${where}: scalar type ${f.type} here, ${t.T} there`);
      if (kind === 'message' || kind === 'enum') {
        const ours = toTheirs(f.typeName);
        if (ours !== t.T.typeName) problems.push(`${where}: type ${f.typeName} maps to ${ours}, it is ${t.T.typeName} there`);
      }
      const repeated = f.label === LABEL_REPEATED;
      if (repeated !== Boolean(t.repeated)) {
        problems.push(`${where}: ${repeated ? 'repeated' : 'single'} here, ${t.repeated ? 'repeated' : 'single'} there`);
      }
      const ourOneof = f.oneofIndex !== undefined && !f.proto3Optional ? m.oneofDecl[f.oneofIndex].name : undefined;
      const theirOneof = t.oneof ? t.oneof.name : undefined;
      if (ourOneof !== theirOneof) {
        problems.push(`${where}: in oneof ${ourOneof ?? '(none)'} here, ${theirOneof ?? '(none)'} there`);
      }
      if (Boolean(f.proto3Optional) !== Boolean(t.opt)) {
        problems.push(`${where}: optional presence differs from the protocol package`);
      }
    }
    // A map's entry type is protoc's own, not a message of the protocol.
    for (const nested of m.nestedType) {
      if (!nested.options?.mapEntry) checkMessage(nested, `${ourName}.${nested.name}`);
    }
    for (const e of m.enumType) checkEnum(e, `${ourName}.${e.name}`);
  };

  let files = 0;
  for (const file of set.file) {
    if (file.package !== ourPackage) continue;
    files++;
    for (const m of file.messageType) checkMessage(m, `${ourPackage}.${m.name}`);
    for (const e of file.enumType) checkEnum(e, `${ourPackage}.${e.name}`);
  }
  if (files === 0) problems.push(`no file of package ${ourPackage} in the descriptor set`);
  return { problems, checkedFields, checkedValues };
}

const [, , descriptorPath, ourPackage] = process.argv;
if (!descriptorPath) {
  console.error('usage: node check_fields.mjs <descriptor-set.pb> [package]');
  process.exit(2);
}
const { problems, checkedFields, checkedValues } = check(readFileSync(descriptorPath), ourPackage);
for (const p of problems) console.error(p);
console.log(`checked ${checkedFields} fields and ${checkedValues} enum values: ${problems.length} mismatches`);
process.exit(problems.length === 0 ? 0 : 1);
