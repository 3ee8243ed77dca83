// Validates a CycloneDX JSON BOM with the CycloneDX library's strict JSON validator and parses
// every component's purl back with the package-url reference implementation and every licence
// expression with spdx-expression-parse.
//   node validate_bom.js BOM.json
// Prints {"valid": true|false, "errors": [...], "specVersion": ..., "purls": [...],
// "badExpressions": [...]} and exits 0; a purl that does not parse is listed with its error.
'use strict';
const fs = require('fs');
const CDX = require('@cyclonedx/cyclonedx-library');
const { PackageURL } = require('packageurl-js');
const parseExpression = require('spdx-expression-parse');

async function main() {
  const text = fs.readFileSync(process.argv[2], 'utf-8');
  const bom = JSON.parse(text);
  const version = CDX.Spec.Version[`v${bom.specVersion.replace('.', 'dot')}`];
  const validator = new CDX.Validation.JsonStrictValidator(version);
  const errors = await validator.validate(text);
  const purls = (bom.components || []).filter(c => c.purl !== undefined).map(c => {
    try {
      const p = PackageURL.fromString(c.purl);
      return { bomRef: c['bom-ref'], type: p.type, namespace: p.namespace, name: p.name,
               version: p.version, qualifiers: p.qualifiers };
    } catch (e) {
      return { bomRef: c['bom-ref'], purl: c.purl, error: String(e) };
    }
  });
  const badExpressions = [];
  for (const c of bom.components || []) {
    for (const l of c.licenses || []) {
      if (l.expression === undefined) continue;
      try {
        parseExpression(l.expression);
      } catch (e) {
        badExpressions.push({ bomRef: c['bom-ref'], expression: l.expression, error: String(e) });
      }
    }
  }
  process.stdout.write(JSON.stringify({ valid: errors === null, errors, purls, badExpressions,
                                        newest: Object.values(CDX.Spec.Version)[0] }));
}

main().catch(e => { console.error(e); process.exit(2); });
