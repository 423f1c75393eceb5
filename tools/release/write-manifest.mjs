// Writes the update manifest (latest.json) to standard output from the environment the release
// script sets: RELEASE_VERSION, RELEASE_NOTES, RELEASE_PUB_DATE, RELEASE_TARGET, RELEASE_URL and
// RELEASE_SIGNATURE_FILE (the minisign signature, stored Base64-encoded in the manifest).
import { readFileSync } from 'node:fs';

function required(name) {
  const value = process.env[name];
  if (value === undefined || value === '') {
    throw new Error(`${name} is not set`);
  }
  return value;
}

const signature = readFileSync(required('RELEASE_SIGNATURE_FILE')).toString('base64');
const manifest = {
  version: required('RELEASE_VERSION'),
  notes: process.env.RELEASE_NOTES ?? '',
  pub_date: required('RELEASE_PUB_DATE'),
  platforms: {
    [required('RELEASE_TARGET')]: {
      url: required('RELEASE_URL'),
      signature,
    },
  },
};
process.stdout.write(`${JSON.stringify(manifest, null, 2)}\n`);
