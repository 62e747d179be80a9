// A transform with lighting and a loop over constants (their table rides in a CTAB comment).
float4x4 worldViewProj;
float4 lightDir;
float4 tint[4];

struct Out {
   float4 pos : POSITION;
   float4 color : COLOR0;
   float2 uv : TEXCOORD0;
};

Out main(float4 pos : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0)
{
   Out o;
   o.pos = mul(pos, worldViewProj);
   float4 c = saturate(dot(normal, lightDir.xyz)) * tint[0];
   for (int i = 1; i < 4; i++) {
      c += tint[i] * 0.25;
   }
   o.color = c;
   o.uv = uv * lightDir.w;
   return o;
}
