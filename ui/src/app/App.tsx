import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../api/queryClient.ts";
import { RootView } from "./RootView.tsx";

const queryClient = createQueryClient();

export function App() {
  return (
    <QueryClientProvider client={queryClient}>
      <RootView />
    </QueryClientProvider>
  );
}
