// Validates an SPDX 2.3 JSON document against the SPDX 2.3 JSON schema with ajv, parses every
// licence expression with spdx-expression-parse and checks what the schema cannot: SPDXIDs
// well-formed and unique, every relationship between elements of the document, every
// LicenseRef used declared in hasExtractedLicensingInfos, and every purl parsing back.
//   node validate_spdx.js SCHEMA.json DOCUMENT.json
// Prints {"valid": true|false, "errors": [...], "problems": [...]} and exits 0.
'use strict';
const fs = require('fs');
const Ajv2019 = require('ajv/dist/2019');
const parseExpression = require('spdx-expression-parse');
const { PackageURL } = require('packageurl-js');

function licenceRefs(node, into) {
  if (node.license !== undefined) {
    if (node.license.startsWith('LicenseRef-')) into.push(node.license);
    return;
  }
  licenceRefs(node.left, into);
  licenceRefs(node.right, into);
}

function main() {
  const schema = JSON.parse(fs.readFileSync(process.argv[2], 'utf-8'));
  const doc = JSON.parse(fs.readFileSync(process.argv[3], 'utf-8'));
  const ajv = new Ajv2019({ allErrors: true, strict: false });
  const validate = ajv.compile(schema);
  const valid = validate(doc);
  const problems = [];
  const ids = new Set([doc.SPDXID]);
  const idPattern = /^SPDXRef-[A-Za-z0-9.-]+$/;
  for (const p of doc.packages || []) {
    if (!idPattern.test(p.SPDXID)) problems.push(`malformed SPDXID ${p.SPDXID}`);
    if (ids.has(p.SPDXID)) problems.push(`SPDXID ${p.SPDXID} twice`);
    ids.add(p.SPDXID);
  }
  const declared = new Set((doc.hasExtractedLicensingInfos || []).map(e => e.licenseId));
  for (const p of doc.packages || []) {
    for (const field of ['licenseDeclared', 'licenseConcluded']) {
      const text = p[field];
      if (text === undefined || text === 'NOASSERTION' || text === 'NONE') continue;
      try {
        const refs = [];
        licenceRefs(parseExpression(text), refs);
        for (const ref of refs) {
          if (!declared.has(ref)) problems.push(`${p.SPDXID}: ${ref} not declared`);
        }
      } catch (e) {
        problems.push(`${p.SPDXID}: ${field} '${text}': ${e}`);
      }
    }
    for (const ref of p.externalRefs || []) {
      if (ref.referenceType !== 'purl') continue;
      try {
        PackageURL.fromString(ref.referenceLocator);
      } catch (e) {
        problems.push(`${p.SPDXID}: purl '${ref.referenceLocator}': ${e}`);
      }
    }
  }
  for (const r of doc.relationships || []) {
    for (const end of [r.spdxElementId, r.relatedSpdxElement]) {
      if (!ids.has(end)) problems.push(`relationship ${r.relationshipType} names unknown ${end}`);
    }
  }
  process.stdout.write(JSON.stringify({ valid, errors: validate.errors || [], problems }));
}

main();
