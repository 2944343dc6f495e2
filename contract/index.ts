// The contract between the interface and the service: imported by ui/ and
// service/, importing neither.
export * from './records.ts';
export * from './catalogs.ts';
export * from './api.ts';
export * from './limits.ts';
export * from './schemas.ts';
