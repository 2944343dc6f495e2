import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { createQueryClient } from "../api/queryClient.ts";
import { RootView } from "./RootView.tsx";
import { scopeToSession } from "./sessionScope.ts";

const runClient = createQueryClient();

/** The whole interface; a test gives it a read cache of its own. */
export function App({ client = runClient }: { client?: QueryClient }) {
  useEffect(() => scopeToSession(client), [client]);
  return (
    <QueryClientProvider client={client}>
      <RootView />
    </QueryClientProvider>
  );
}
