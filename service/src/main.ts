import { configFromEnv } from './config.ts';
import { buildService } from './app.ts';

async function main(): Promise<void> {
  const config = configFromEnv();
  const service = await buildService(config);
  const accountCode = service.mintAccountCode();
  const voucher = service.mintVoucher();

  let stopping = false;
  const stop = (signal: string) => {
    if (stopping) return;
    stopping = true;
    console.log(`${signal}: stopping`);
    service.close().then(
      () => {
        console.log('stopped');
        process.exit(0);
      },
      (err: unknown) => {
        console.error('stop failed:', err);
        process.exit(1);
      },
    );
  };
  process.on('SIGINT', () => stop('SIGINT'));
  process.on('SIGTERM', () => stop('SIGTERM'));

  const address = await service.app.listen({ host: config.host, port: config.port });
  const port = new URL(address).port;
  // With PORT=0 the port is known only now; links in answers must carry it.
  if (!process.env.TAVRILON_PUBLIC_URL) config.publicUrl = config.publicUrl.replace(/:\d+$/, `:${port}`);
  console.log('Tavrilon local service');
  console.log(`  data folder:        ${config.dataDir}`);
  console.log(`  demo account code:  ${accountCode}`);
  console.log(`  voucher code:       ${voucher}  (10 AI 点)`);
  console.log(`  delays:             frame ${config.frameDelayMs / 1000} s, video ${config.videoDelayMs / 1000} s`);
  console.log(`listening on http://${config.host.includes(':') ? `[${config.host}]` : config.host}:${port}`);
}

main().catch((err: unknown) => {
  console.error('the local service could not start:', err instanceof Error ? err.message : err);
  process.exit(1);
});
