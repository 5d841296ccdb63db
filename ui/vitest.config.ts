import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config.ts";

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.ts"],
      exclude: ["e2e/**", "node_modules/**", "dist/**"],
      environment: "node",
      testTimeout: 10_000,
    },
  }),
);
