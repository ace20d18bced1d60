import js from "@eslint/js";
import babelParser from "@babel/eslint-parser";
import reactHooks from "eslint-plugin-react-hooks";

// TypeScript 7 has no compiler API for a type-aware parser, so Babel reads the syntax and
// tsc (npm run build) checks the types.
export default [
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  {
    files: ["**/*.{js,ts,tsx}"],
    languageOptions: {
      parser: babelParser,
      parserOptions: {
        requireConfigFile: false,
        babelOptions: {
          babelrc: false,
          configFile: false,
          presets: ["@babel/preset-typescript", ["@babel/preset-react", { runtime: "automatic" }]],
        },
      },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      // tsc knows the globals, the types and what is unused (tsconfig); these rules see
      // neither types nor JSX.
      "no-undef": "off",
      "no-unused-vars": "off",
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    // The shared layers never reach up into a feature.
    files: ["src/lib/**", "src/components/ui/**"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: ["**/screens", "**/screens/**", "**/chooser", "**/chooser/**", "**/checklist", "**/checklist/**"],
              message: "lib and components/ui are shared by the features and import none of them.",
            },
          ],
        },
      ],
    },
  },
];
